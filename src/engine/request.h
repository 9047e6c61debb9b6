// The reference-counted query in flight: the path and body in the form
// they go on the wire, the callback that receives the answer, the
// configuration and the two server slots chosen for it, and its flags.
#ifndef TARVEX_ENGINE_REQUEST_H
#define TARVEX_ENGINE_REQUEST_H

#include "foundation/list.h"
#include "foundation/public_types.h"
#include "platform/platform.h"
#include "transport/request_desc.h"
#include "transport/response.h"

struct event;
struct client_ctx;
struct server_config;
struct server_slot;

// Request flags, kept in desc.flags.
enum {
    REQUEST_ON_SECOND = 0x1,    // the next start uses the second slot
    REQUEST_COMPLETED = 0x2,    // the delivery has happened or was decided
    REQUEST_NO_FALLBACK = 0x4,  // no fallback timer after the first start
    REQUEST_TLS = 0x8,          // TLS connection class
    REQUEST_JSON = 0x10,        // the body is JSON
    REQUEST_SINGLE = 0x20,      // single-part query: answer unframed as such
    // "X-Tarvex-Report: 1"; the response is freed. The transport reads this
    // bit under its own name.
    REQUEST_NO_CALLBACK = REQUEST_FLAG_REPORT,
    REQUEST_TIMER_ARMED = 0x200,  // a fallback timer was armed
    REQUEST_VIA_CALLBACK_THREAD = 0x400,
    REQUEST_DIRECT_DELIVERY = 0x800,
    // A synchronous ask's waiter: see SUBMIT_KIND_SYNC.
    REQUEST_SYNC_WAITER = 0x1000,
};
static_assert((REQUEST_FLAG_REPORT &
               (REQUEST_ON_SECOND | REQUEST_COMPLETED | REQUEST_NO_FALLBACK | REQUEST_TLS |
                REQUEST_JSON | REQUEST_SINGLE | REQUEST_TIMER_ARMED | REQUEST_VIA_CALLBACK_THREAD |
                REQUEST_DIRECT_DELIVERY | REQUEST_SYNC_WAITER)) == 0,
              "the transport's report bit is no other request flag");

// Body kinds of request_new.
enum {
    REQUEST_KIND_AUTO = 0,
    REQUEST_KIND_JSON = 16,
    REQUEST_KIND_OCTETS = 128,
};

struct request {
    list_link links;  // in a client queue or the pending-request queue
    event* fallback_timer;
    u32 refs;  // one per pending completion; I/O loop only once queued
    tarvex_query_callback callback;
    void* arg;
    client_ctx* client;
    request_desc desc;      // desc.flags holds the request flags
    server_config* config;  // one reference
    server_slot* first_slot;
    server_slot* second_slot;  // may be NULL
};

// 0, 22 (NULL out or query, a JSON kind with two or more parts, a part
// without bytes, a path or packet too long for its fields) or 12. *out is
// set only on 0.
u32 request_new(const query* q, request** out, u32 kind);
void request_ref(request* req);
void request_unref(request* req);
// Frees the request whatever its count.
void request_destroy(request* req);

// One call per pending completion; consumes one reference. Delivers the
// request once: the first success, a 110 or 20029 of either attempt, or
// the result of the last pending attempt. Runs on the I/O loop.
void request_complete(request* req, u32 status, response* resp);

#endif
