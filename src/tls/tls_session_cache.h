// The per-host TLS session cache.
#ifndef TARVEX_TLS_TLS_SESSION_CACHE_H
#define TARVEX_TLS_TLS_SESSION_CACHE_H

#include "platform/platform.h"

// 0 destroys the cache with all its sessions; non-zero creates one when
// there is none. 0, or 12 when the cache cannot be created.
u32 tls_session_cache_enable(u32 on);

#endif
