// Client creation, the activation of its two events, and its flag setters.
#include "engine/client.h"

#include <event2/event.h>
#include <stdlib.h>

#include "engine/client_close_step.h"
#include "engine/request_engine.h"
#include "runtime/event_mailbox.h"
#include "runtime/runtime.h"

// Frees what a half-made client holds. Its events were never added, so no
// loop knows them yet.
static void client_free_parts(client_ctx* c) {
    if (c->wake_event) event_free(c->wake_event);
    if (c->stop_event) event_free(c->stop_event);
    os_event_destroy(c->drain_event);
    os_event_destroy(c->uninit_event);
    os_event_destroy(c->calls_event);
    os_lock_destroy(c->lock);
    free(c);
}

u32 client_new(client_ctx** out) {
    *out = NULL;
    client_ctx* c = (client_ctx*)calloc(1, sizeof *c);
    if (!c) return TARVEX_ENOMEM;
    list_init(&c->links);
    list_init(&c->new_requests);
    list_init(&c->ready_requests);
    list_init(&c->timer_requests);
    list_init(&c->in_flight);
    c->upload_timeout_ms = CLIENT_UPLOAD_TIMEOUT_DEFAULT_MS;

    os_lock_enter(global_lock);
    struct event_base* io_base = io_loop_base;
    struct event_base* timer_base = timer_loop_base;
    os_lock_leave(global_lock);

    c->wake_event = event_new(io_base, -1, EV_READ | EV_PERSIST, client_wake_cb, c);
    c->stop_event = event_new(timer_base, -1, EV_READ | EV_PERSIST, client_stop_cb, c);
    c->lock = os_lock_create();
    // Without the drain event a wait for the uploads would have nothing to
    // wait on, and without the uninit event tarvex_uninit could not wait
    // for the destruction: both are part of a client that can be made.
    c->drain_event = os_event_create();
    c->uninit_event = os_event_create();
    c->calls_event = os_event_create();
    if (!c->wake_event || !c->stop_event || !c->lock || !c->drain_event || !c->uninit_event ||
        !c->calls_event) {
        client_free_parts(c);
        return TARVEX_ENOMEM;
    }
    if (mailbox_post_add(c->wake_event, NULL) != 0) {
        client_free_parts(c);
        return TARVEX_ENOMEM;
    }
    if (mailbox_post_add(c->stop_event, NULL) != 0) {
        // The wake event is known to the I/O loop now: its free goes there.
        struct event* wake = c->wake_event;
        c->wake_event = NULL;
        (void)mailbox_post_free(wake);
        client_free_parts(c);
        return TARVEX_ENOMEM;
    }
    *out = c;
    return 0;
}

void client_free(client_ctx* client) {
    // A call that raced with the close may still be inside the lock: it
    // leaves it before the lock goes.
    os_lock_enter(client->lock);
    os_lock_leave(client->lock);
    os_lock_destroy(client->lock);
    os_event_destroy(client->drain_event);
    os_event_destroy(client->uninit_event);
    os_event_destroy(client->calls_event);
    free(client);
}

// The calls of this thread that are inside the library, innermost first.
static thread_local client_call* thread_calls;

u32 client_call_enter(client_ctx* client, client_call* call) {
    os_lock_enter(client->lock);
    u32 closed = client->flags & CLIENT_CLOSED;
    if (!closed) client->calls++;
    os_lock_leave(client->lock);
    if (closed) return TARVEX_ECANCELED;
    call->client = client;
    call->outer = thread_calls;
    call->upload = 0;
    thread_calls = call;
    return 0;
}

void client_call_leave(client_call* call) {
    client_ctx* client = call->client;
    thread_calls = call->outer;
    os_lock_enter(client->lock);
    client->calls--;
    int free_now = client->calls == 0 && (client->flags & CLIENT_FREE_ON_LEAVE);
    if (client->flags & CLIENT_CLOSED) os_event_set(client->calls_event);
    os_lock_leave(client->lock);
    if (free_now) client_free(client);
}

void client_free_when_idle(client_ctx* client) {
    os_lock_enter(client->lock);
    int idle = client->calls == 0;
    if (!idle) client->flags |= CLIENT_FREE_ON_LEAVE;
    os_lock_leave(client->lock);
    if (idle) client_free(client);
}

u32 client_own_upload_calls(client_ctx* client) {
    u32 own = 0;
    for (client_call* c = thread_calls; c; c = c->outer)
        if (c->client == client && c->upload) own++;
    return own;
}

int client_calls_drain(client_ctx* client) {
    u32 own = 0;
    for (client_call* c = thread_calls; c; c = c->outer)
        if (c->client == client) own++;
    os_lock_enter(client->lock);
    while (client->calls > own) {
        os_lock_leave(client->lock);
        os_event_wait(client->calls_event, OS_WAIT_INFINITE);
        os_lock_enter(client->lock);
    }
    // This thread's own calls go on once tarvex_uninit has returned: the
    // outermost of them frees the client.
    if (own != 0) client->flags |= CLIENT_FREE_ON_LEAVE;
    os_lock_leave(client->lock);
    return own == 0;
}

enum { WAKE_RETRY_MS = 10 };

u32 client_wake_locked(client_ctx* client) {
    if (client->flags & CLIENT_WAKE_PENDING) return 0;
    client->flags |= CLIENT_WAKE_PENDING;
    // A wake-up that cannot be posted leaves the flag clear, so the next
    // activation tries again instead of waiting for a run that never comes.
    u32 rc = mailbox_post_activate(client->wake_event, EV_READ);
    if (rc != 0) client->flags &= ~(u32)CLIENT_WAKE_PENDING;
    return rc;
}

u32 client_stop_signal(client_ctx* client) {
    os_lock_enter(client->lock);
    u32 rc = mailbox_post_activate(client->stop_event, EV_READ);
    os_lock_leave(client->lock);
    return rc;
}

u32 client_plain_allowed(client_ctx* client) {
    os_lock_enter(client->lock);
    u32 flags = client->flags;
    os_lock_leave(client->lock);
    return (!(flags & CLIENT_TLS) || (flags & CLIENT_PLAIN_UPLOADS)) ? 1u : 0u;
}

void client_flag_set(client_ctx* client, u32 bit, u32 on) {
    os_lock_enter(client->lock);
    if (on)
        client->flags |= bit;
    else
        client->flags &= ~bit;
    os_lock_leave(client->lock);
}

void client_tls_set(client_ctx* client, u32 on) { client_flag_set(client, CLIENT_TLS, on); }

void client_plain_uploads_set(client_ctx* client, u32 on) {
    client_flag_set(client, CLIENT_PLAIN_UPLOADS, on);
}

void client_wake_surely_locked(client_ctx* client) {
    while (client_wake_locked(client) != 0) {
        os_lock_leave(client->lock);
        os_sleep_ms(WAKE_RETRY_MS);
        os_lock_enter(client->lock);
    }
}

void client_destroy_request(client_ctx* client) {
    os_lock_enter(client->lock);
    client->flags |= CLIENT_DESTROY_REQUESTED;
    // Without the wake-up the client would never be destroyed and
    // tarvex_uninit would wait for ever.
    client_wake_surely_locked(client);
    os_lock_leave(client->lock);
}
