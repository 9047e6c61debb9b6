// The I/O loop's side of a client: taking its requests one at a time and
// starting them on their first or second server slot.
#include "engine/request_engine.h"

#include <stddef.h>

#include "engine/client.h"
#include "engine/request.h"
#include "engine/slot_ops.h"
#include "transport/server_slot.h"

// Takes an entry of the request's class from the slot and sends the request
// on it: 0 with the entry in the client's in-flight list; 107 when no entry
// can be had; otherwise the send's error, recorded in the slot's statistics.
static u32 request_send_on(request* req, server_slot* slot, slot_conn** sent) {
    const slot_ops* ops = slot_ops_get();
    slot_conn* entry = ops->conn_get(slot, (req->desc.flags & REQUEST_TLS) ? 1u : 0u);
    if (!entry) return TARVEX_ENOTCONN;
    u32 rc = ops->conn_send(entry, req);
    if (rc != 0) {
        ops->stats_record(entry, rc, 0);
        ops->conn_release(entry);
        return rc;
    }
    *sent = entry;
    return 0;
}

static u32 request_start_second(request* req) {
    if (req->desc.flags & REQUEST_COMPLETED) return TARVEX_ECANCELED;
    if (!req->second_slot) return TARVEX_EINVAL;
    slot_conn* entry = NULL;
    u32 rc = request_send_on(req, req->second_slot, &entry);
    if (rc != 0) return rc;
    list_add_tail(&req->client->in_flight, &entry->links);
    return 0;
}

static u32 request_start_first(request* req) {
    if (!req->first_slot) return TARVEX_ENONET;
    slot_conn* entry = NULL;
    if (request_send_on(req, req->first_slot, &entry) == 0) {
        if (!(req->desc.flags & REQUEST_NO_FALLBACK)) (void)request_fallback_arm(req);
        list_add_tail(&req->client->in_flight, &entry->links);
        return 0;
    }
    // No connection, or the send failed: the second slot at once.
    req->desc.flags |= REQUEST_ON_SECOND;
    return request_start_second(req);
}

// Takes the next request to start, new ones before second attempts; NULL
// when there is none or the client is stopping (*stopping says which).
static request* client_next_request(client_ctx* client, int* stopping) {
    request* req = NULL;
    os_lock_enter(client->lock);
    *stopping = (client->flags & CLIENT_STOPPING) != 0;
    if (!*stopping) {
        list_link* node = list_pop_front(&client->new_requests);
        if (node) {
            req = list_entry(node, request, links);
        } else if ((node = list_pop_front(&client->ready_requests)) != NULL) {
            req = list_entry(node, request, links);
            req->desc.flags |= REQUEST_ON_SECOND;
        }
    }
    os_lock_leave(client->lock);
    return req;
}

void client_wake_cb(evutil_socket_t fd, short what, void* arg) {
    (void)fd;
    (void)what;
    client_ctx* client = (client_ctx*)arg;
    os_lock_enter(client->lock);
    client->flags &= ~(u32)CLIENT_WAKE_PENDING;
    os_lock_leave(client->lock);

    int stopping = 0;
    request* req;
    // Started outside the client lock, so that submissions on other threads
    // never wait for a connection's set-up.
    while ((req = client_next_request(client, &stopping)) != NULL) {
        u32 rc = (req->desc.flags & REQUEST_ON_SECOND) ? request_start_second(req)
                                                       : request_start_first(req);
        if (rc != 0) request_complete(req, rc, NULL);
    }
    if (stopping) client_close_step(client);
}
