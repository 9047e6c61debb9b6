// Placeholder: filled in with TLS. There is no session to cache yet, so
// turning the cache on or off has nothing to act on.
#include "tls/tls_session_cache.h"

u32 tls_session_cache_enable(u32 on) {
    (void)on;
    return 0;
}
