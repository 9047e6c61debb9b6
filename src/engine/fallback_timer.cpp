// The fallback timer: when the first server is slow, the request is started
// a second time on its second slot. The timer lives on the timer loop; it
// holds a reference on the request from its arming until the second start
// (or the refused late start) gives it back through request_complete.
#include <event2/event.h>
#include <stddef.h>

#include "config/endpoint.h"
#include "engine/client.h"
#include "engine/request.h"
#include "engine/request_engine.h"
#include "foundation/time_value.h"
#include "runtime/event_mailbox.h"
#include "runtime/runtime.h"
#include "transport/server_slot.h"

enum { FALLBACK_MIN_DELAY_MS = 200 };

u32 fallback_delay(u32 t, u32 p, u32 f, u32* delay_ms) {
    // In 64 bits: two large response times must not wrap into a small sum.
    u64 budget = t;
    if ((u64)p + f >= budget) return TARVEX_ETIMEDOUT;
    u64 delay = (u64)p + (budget - p - f) / 2;
    if (delay < FALLBACK_MIN_DELAY_MS) {
        if ((u64)f + FALLBACK_MIN_DELAY_MS > budget) return TARVEX_ETIMEDOUT;
        delay = FALLBACK_MIN_DELAY_MS;
    }
    *delay_ms = (u32)delay;
    return 0;
}

// On the timer loop, when the loop could not add the timer: the request
// leaves the timer queue as if its timer had fired. Its reference can only
// be given back on the I/O loop, and a first attempt that has failed
// already waits for the second one to deliver, so the second start is due
// now rather than never.
static void request_fallback_add_failed(struct event* timer, void* arg) {
    (void)timer;
    request_fallback_fire(-1, EV_TIMEOUT, arg);
}

u32 request_fallback_arm(request* req) {
    if (!req->second_slot) return TARVEX_ENOENT;
    u32 delay = 0;
    u32 rc = fallback_delay(req->desc.time_budget_ms, req->first_slot->ep->response_time_ms,
                            req->second_slot->ep->response_time_ms, &delay);
    if (rc != 0) return rc;

    struct event* timer = event_new(timer_loop_base, -1, 0, request_fallback_fire, req);
    if (!timer) return TARVEX_ENOMEM;
    req->fallback_timer = timer;
    request_ref(req);

    client_ctx* client = req->client;
    os_lock_enter(client->lock);
    if (client->flags & CLIENT_CLOSED) {
        rc = TARVEX_ECANCELED;
    } else {
        list_add_tail(&client->timer_requests, &req->links);
        struct timeval tv = timeval_from_ms(delay);
        rc = mailbox_post_add_checked(timer, &tv, request_fallback_add_failed, req);
        if (rc != 0) list_del_init(&req->links);
    }
    os_lock_leave(client->lock);

    if (rc == 0) {
        req->desc.flags |= REQUEST_TIMER_ARMED;
        return 0;
    }
    // The timer was never added; it stays with the request and goes with it.
    request_unref(req);
    return rc == TARVEX_ECANCELED ? TARVEX_ECANCELED : TARVEX_ECREATEEVENT;
}

void request_fallback_fire(evutil_socket_t fd, short what, void* arg) {
    (void)fd;
    (void)what;
    request* req = (request*)arg;
    client_ctx* client = req->client;
    os_lock_enter(client->lock);
    list_del_init(&req->links);
    list_add(&client->ready_requests, &req->links);
    struct event* timer = req->fallback_timer;
    req->fallback_timer = NULL;
    // The second attempt is due: a lost wake-up would leave it waiting.
    if (!(client->flags & CLIENT_STOPPING)) client_wake_surely_locked(client);
    os_lock_leave(client->lock);
    event_free(timer);
}
