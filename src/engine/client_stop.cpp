// The client's stop and destruction, after tarvex_uninit has marked it
// closed: the stop event on the timer loop takes back every armed fallback
// timer, the close step on the I/O loop completes everything with 125, and
// the client is destroyed there, after the callback thread has delivered
// every callback posted for it when its callbacks go that way.
#include <event2/event.h>
#include <stdlib.h>

#include "config/server_config.h"
#include "config/server_config_slots.h"
#include "engine/client.h"
#include "engine/request.h"
#include "engine/request_engine.h"
#include "engine/slot_ops.h"
#include "runtime/callback_thread.h"
#include "runtime/runtime.h"
#include "transport/server_slot.h"

enum { STOP_RETRY_US = 10000 };

void client_stop_cb(evutil_socket_t fd, short what, void* arg) {
    (void)fd;
    (void)what;
    client_ctx* client = (client_ctx*)arg;
    os_lock_enter(client->lock);
    // Every armed timer is taken back; its reference stays with its request,
    // which the close step completes from the ready queue.
    list_link* node;
    while ((node = list_pop_front(&client->timer_requests)) != NULL) {
        request* req = list_entry(node, request, links);
        event_free(req->fallback_timer);
        req->fallback_timer = NULL;
        list_add_tail(&client->ready_requests, &req->links);
    }
    client->flags |= CLIENT_STOPPING;
    if (client_wake_locked(client) != 0) {
        // The close step could not be posted (no memory): the stop runs
        // again shortly, on this loop, until it can; without it the client
        // would never close and tarvex_uninit would wait for ever.
        struct timeval retry = {0, STOP_RETRY_US};
        if (event_add(client->stop_event, &retry) == 0) {
            os_lock_leave(client->lock);
            return;
        }
    }
    // The stop event runs once; it is freed by its own run.
    event_free(client->stop_event);
    client->stop_event = NULL;
    os_lock_leave(client->lock);
}

// Destroys the client on the I/O loop and tells tarvex_uninit and a
// stopping runtime that it is gone. The client leaves client_list under
// global_lock before anything of it is freed, so that no walk of the list
// (option 20 locks every client in it) can reach a client whose lock is
// going. Its lock and memory stay until tarvex_uninit has woken: a call on
// the handle that races with the close still finds a live lock and the
// closed flag (125), and tarvex_uninit frees them last (client_free).
static void client_destroy(client_ctx* client) {
    event_free(client->wake_event);
    client->wake_event = NULL;
    server_config* fixed = client->fixed_config;
    client->fixed_config = NULL;

    os_lock_enter(global_lock);
    list_del_init(&client->links);
    if (global_flags & RUNTIME_STOPPING) os_event_set(runtime_event);
    uninit_waiter* waiter = client->uninit;
    int handed_over = waiter && waiter->valid;
    if (handed_over) {
        waiter->done = 1;
        os_event_set(waiter->event);
    }
    os_lock_leave(global_lock);
    // From here on the waiter's thread may free the client.

    if (fixed) {
        server_config_close_slots(fixed, SLOT_CLOSING);
        server_config_unref(fixed);
    }
    if (!handed_over) client_free_when_idle(client);
}

// Unlinks and returns the first request of a queue, under the client lock.
static request* client_queue_pop(client_ctx* client, list_link* queue) {
    os_lock_enter(client->lock);
    list_link* node = list_pop_front(queue);
    os_lock_leave(client->lock);
    return node ? list_entry(node, request, links) : NULL;
}

// Completes every request of the client with 125: the queued ones first,
// then the attempts in flight, whose connections are not reused. Each
// completion follows the delivery rule, so a request with two pending
// attempts is delivered once.
static void client_cancel_all(client_ctx* client) {
    request* req;
    while ((req = client_queue_pop(client, &client->new_requests)) != NULL)
        request_complete(req, TARVEX_ECANCELED, NULL);
    while ((req = client_queue_pop(client, &client->ready_requests)) != NULL)
        request_complete(req, TARVEX_ECANCELED, NULL);

    const slot_ops* ops = slot_ops_get();
    list_link* node;
    // The in-flight list is the I/O loop's alone.
    while ((node = list_pop_front(&client->in_flight)) != NULL) {
        slot_conn* entry = list_entry(node, slot_conn, links);
        request* busy = entry->req;
        ops->conn_abandon(entry);
        ops->stats_record(entry, TARVEX_ECANCELED, 0);
        ops->conn_release(entry);
        if (busy) request_complete(busy, TARVEX_ECANCELED, NULL);
    }
}

void client_close_step(client_ctx* client) {
    client_cancel_all(client);

    int destroy = 0;
    int post = 0;
    os_lock_enter(client->lock);
    u32 via_callback = client->flags & CLIENT_CLOSE_VIA_CALLBACK;
    if (!(client->flags & CLIENT_FIRST_CLOSE_DONE)) {
        client->flags |= CLIENT_FIRST_CLOSE_DONE;
        if (via_callback)
            post = 1;
        else
            destroy = 1;
    } else {
        destroy = !via_callback || (client->flags & CLIENT_DESTROY_REQUESTED);
    }
    // A wake-up posted meanwhile (the stop event's, when another run found
    // the client stopping first) has still to reach the wake event; that
    // run destroys the client instead, so the event outlives its wake-up.
    if (client->flags & CLIENT_WAKE_PENDING) destroy = 0;
    // Released before the destruction deletes it.
    os_lock_leave(client->lock);

    // The close item runs after every callback queued before it; its step
    // wakes the client again, and the next close step destroys it.
    if (post && callback_queue_post_close(client) != 0) {
        // Without the item the client goes from the I/O loop alone.
        os_lock_enter(client->lock);
        client->flags &= ~(u32)CLIENT_CLOSE_VIA_CALLBACK;
        destroy = !(client->flags & CLIENT_WAKE_PENDING);
        os_lock_leave(client->lock);
    }
    if (destroy) client_destroy(client);
}
