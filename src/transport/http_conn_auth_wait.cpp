// The wait of a connection for the security packages' worker.
#include "transport/http_conn_auth_wait.h"

#include <event2/event.h>
#include <stdlib.h>

#include <atomic>

#include "proxy/proxy_auth.h"
#include "tarvex.h"
#include "transport/http_conn.h"
#include "transport/http_conn_driver.h"
#include "transport/http_conn_events.h"

enum { NO_BUDGET_WAIT_MS = 3600 * 1000 };

struct http_conn_wake {
    struct event* ev;  // activated once by the notify; never added
    http_conn* conn;   // NULL once the step was given up
};

static std::atomic<u32 (*)(struct event*, int)> g_poster{nullptr};

void http_conn_auth_wait_set_poster(u32 (*post)(struct event* ev, int res)) {
    g_poster.store(post);
}

// On the worker, under its lock, once per step that was not given up.
static void wake_notify(void* arg) {
    http_conn_wake* w = (http_conn_wake*)arg;
    u32 (*post)(struct event*, int) = g_poster.load();
    if (!post || post(w->ev, EV_READ) != 0) event_active(w->ev, EV_READ, 1);
}

static void wake_free(http_conn_wake* w) {
    event_free(w->ev);
    free(w);
}

// Ends the wait: the budget's timer goes, and the wake-up when no notify
// will come for it (else its arrival frees it).
static void wait_end(http_conn* c, int notified) {
    http_conn_wake* w = c->auth_waiting;
    c->auth_waiting = NULL;
    if (c->auth_timer) {
        event_free(c->auth_timer);
        c->auth_timer = NULL;
    }
    if (!w) return;
    w->conn = NULL;
    if (!notified) wake_free(w);
}

static void wake_arrived(evutil_socket_t, short, void* arg) {
    http_conn_wake* w = (http_conn_wake*)arg;
    http_conn* c = w->conn;
    if (!c) {
        wake_free(w);  // its step was given up
        return;
    }
    event_base* base = event_get_base(w->ev);
    wait_end(c, 0);
    c->auth_resumed = 1;
    u32 rc = http_conn_drive(c, base, 0);
    if (rc != 0) http_conn_end(c, rc);
}

static void budget_passed(evutil_socket_t, short, void* arg) {
    http_conn* c = (http_conn*)arg;
    http_conn_auth_wait_cancel(c);
    c->flags |= HTTP_CONN_TIMED_OUT;
    http_conn_end(c, TARVEX_ETIMEDOUT);
}

u32 http_conn_auth_wait_arm(http_conn* c, event_base* base) {
    if (!c->auth_spare) {
        http_conn_wake* w = (http_conn_wake*)calloc(1, sizeof *w);
        if (w) w->ev = event_new(base, -1, 0, wake_arrived, w);
        if (!w || !w->ev) {
            free(w);
            proxy_auth_set_async(c->auth, NULL, NULL);
            return TARVEX_ENOMEM;
        }
        c->auth_spare = w;
    }
    proxy_auth_set_async(c->auth, wake_notify, c->auth_spare);
    return 0;
}

u32 http_conn_auth_wait_begin(http_conn* c, event_base* base) {
    http_conn_wake* w = c->auth_spare;
    c->auth_spare = NULL;
    w->conn = c;
    c->auth_waiting = w;
    // The timer also keeps a loop that runs only while it has events (a
    // synchronous upload's own base) running meanwhile: a request without
    // a budget waits an hour at most.
    u32 ms = c->request ? c->request->time_budget_ms : 0;
    if (ms == 0) ms = NO_BUDGET_WAIT_MS;
    c->auth_timer = evtimer_new(base, budget_passed, c);
    struct timeval tv = {(long)(ms / 1000), (long)(ms % 1000) * 1000};
    if (!c->auth_timer || evtimer_add(c->auth_timer, &tv) != 0) {
        http_conn_auth_wait_cancel(c);
        return TARVEX_ENOMEM;
    }
    return 0;
}

void http_conn_auth_wait_cancel(http_conn* c) {
    if (!c->auth_waiting) return;
    wait_end(c, proxy_auth_cancel(c->auth));
}

void http_conn_auth_wait_free(http_conn* c) {
    http_conn_auth_wait_cancel(c);
    if (c->auth_spare) {
        wake_free(c->auth_spare);
        c->auth_spare = NULL;
    }
}
