// Placeholder until proxy authentication exists: a state that knows no
// scheme, so no header is ever sent and a 407 cannot be answered.
#include "proxy/proxy_auth.h"

#include <stdlib.h>

#include "tarvex.h"

struct proxy_auth {
    proxy_record* record;
    u32 state;
};

proxy_auth* proxy_auth_new(proxy_record* record) {
    proxy_auth* auth = (proxy_auth*)calloc(1, sizeof *auth);
    if (!auth) return NULL;
    auth->record = record;
    return auth;
}

void proxy_auth_free(proxy_auth* auth) { free(auth); }

u32 proxy_auth_state(const proxy_auth* auth) { return auth ? auth->state : (u32)PROXY_AUTH_FAILED; }

u32 proxy_auth_on_407(proxy_auth* auth, list_link* challenges, refbuf** header) {
    (void)challenges;
    if (header) *header = NULL;
    if (auth) auth->state = PROXY_AUTH_FAILED;
    return TARVEX_E407;
}

u32 proxy_auth_preemptive(proxy_auth* auth, refbuf** header) {
    (void)auth;
    if (header) *header = NULL;
    return 0;
}

u32 proxy_auth_on_reconnect(proxy_auth* auth) {
    (void)auth;
    return 0;
}
