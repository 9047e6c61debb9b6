// The engine's side of a slot connection: binding a request to it and
// sending it, and the completion that every slot connection reports to.
#ifndef TARVEX_ENGINE_SLOT_CONN_H
#define TARVEX_ENGINE_SLOT_CONN_H

#include "foundation/public_types.h"
#include "platform/platform.h"

struct http_conn;
struct request;
struct slot_conn;

// Binds the request to the entry and starts the exchange on io_loop_base:
// 0, after which slot_conn_done completes it once, or the send's error,
// after which nothing follows.
u32 slot_conn_send(slot_conn* entry, request* req);
// The completion callback of every slot connection (the slot events'
// conn_done): records the result in the slot's statistics, completes the
// bound request and gives the entry back.
void slot_conn_done(http_conn* conn, u32 code, response* resp);

#endif
