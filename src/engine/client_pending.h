// A client taking over a push that waited in the pending-request queue.
#ifndef TARVEX_ENGINE_CLIENT_PENDING_H
#define TARVEX_ENGINE_CLIENT_PENDING_H

#include "engine/client.h"
#include "platform/platform.h"

struct request;

// Under the client's lock: a client that is stopping (also every client
// whose destruction has begun, which stops first) or closed refuses with
// 22 (a closed client would only cancel it); otherwise the client becomes the request's owner, the
// request joins its new-request queue and the client is woken. The caller holds global_lock and
// found the client in client_list (so its lock exists).
u32 client_accept_pending(client_ctx* client, struct request* req);

#endif
