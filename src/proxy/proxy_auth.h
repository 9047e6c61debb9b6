// Proxy authentication state of one connection that goes through an HTTP
// proxy: answers the proxy's 407 replies and sends a header that worked
// before pre-emptively.
#ifndef TARVEX_PROXY_PROXY_AUTH_H
#define TARVEX_PROXY_PROXY_AUTH_H

#include "foundation/list.h"
#include "foundation/refbuf.h"
#include "platform/platform.h"

struct proxy_record;
struct proxy_auth;

// States of proxy_auth_state.
enum {
    PROXY_AUTH_FAILED = 3,  // no further answer to a 407 is possible
};

// A fresh state for connections through the record's proxy; NULL without
// memory.
proxy_auth* proxy_auth_new(proxy_record* record);
// NULL is ignored.
void proxy_auth_free(proxy_auth* auth);
// The state; PROXY_AUTH_FAILED for NULL.
u32 proxy_auth_state(const proxy_auth* auth);
// The "Proxy-Authorization" line that answers a 407 whose Proxy-Authenticate
// values are the auth_challenge nodes of challenges: 0 with *header set
// (a new reference, or NULL), or 20031.
u32 proxy_auth_on_407(proxy_auth* auth, list_link* challenges, refbuf** header);
// The line to send before any 407, or NULL: 0 or 20031.
u32 proxy_auth_preemptive(proxy_auth* auth, refbuf** header);
// The request is about to be sent again on a new socket.
u32 proxy_auth_on_reconnect(proxy_auth* auth);

#endif
