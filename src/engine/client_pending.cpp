// Handing a queued push to a client: from then on it travels like a query
// sent without a callback.
#include "engine/client_pending.h"

#include "engine/request.h"
#include "tarvex.h"

u32 client_accept_pending(client_ctx* client, request* req) {
    os_lock_enter(client->lock);
    if (client->flags & (CLIENT_STOPPING | CLIENT_CLOSED | CLIENT_FIRST_CLOSE_DONE)) {
        os_lock_leave(client->lock);
        return TARVEX_EINVAL;
    }
    req->client = client;
    list_add_tail(&client->new_requests, &req->links);
    client_wake_locked(client);
    os_lock_leave(client->lock);
    return TARVEX_OK;
}
