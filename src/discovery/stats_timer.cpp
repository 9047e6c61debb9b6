// The statistics timer and the queue of pushes that wait for a client.
#include "discovery/stats_timer.h"

#include <event2/event.h>
#include <stddef.h>

#include "config/server_config.h"
#include "config/settings_block.h"
#include "discovery/stats_report.h"
#include "engine/client_pending.h"
#include "engine/request.h"
#include "runtime/event_mailbox.h"
#include "runtime/runtime.h"
#include "tarvex.h"

static struct timeval interval_time(u32 ms) {
    struct timeval tv;
    tv.tv_sec = (long)(ms / 1000);
    tv.tv_usec = (long)((ms % 1000) * 1000);
    return tv;
}

void stats_timer_start(void) {
    u32 ms = process_settings.stats_interval;
    if (ms == 0 || stats_timer || !io_loop_base) return;
    struct event* ev = event_new(io_loop_base, -1, EV_READ | EV_PERSIST | EV_TIMEOUT,
                                 stats_timer_fired, event_self_cbarg());
    if (!ev) return;
    struct timeval tv = interval_time(ms);
    // Added through the mailbox: at the runtime's start the I/O loop has not
    // begun yet (it waits for global_lock, held here), so the add is made at
    // the loop's start, in order with what other threads posted meanwhile.
    if (mailbox_post_add(ev, &tv) != TARVEX_OK) {
        event_free(ev);
        return;
    }
    stats_timer = ev;
}

void stats_timer_resume(void) {
    u32 ms = process_settings.stats_interval;
    if (ms == 0 || (global_flags & RUNTIME_STOPPING)) return;
    if (!stats_timer) {
        stats_timer_start();
        return;
    }
    // An interval of 0 left the timer allocated but not added.
    struct timeval tv = interval_time(ms);
    (void)mailbox_post_add(stats_timer, &tv);
}

void stats_timer_rearm(void) {
    os_lock_enter(global_lock);
    if (stats_timer) {
        event_del(stats_timer);
        u32 ms = process_settings.stats_interval;
        if (ms != 0) {
            struct timeval tv = interval_time(ms);
            event_add(stats_timer, &tv);
        }
    }
    os_lock_leave(global_lock);
}

void stats_timer_fired(evutil_socket_t fd, short what, void* arg) {
    (void)fd;
    (void)arg;
    if (what & EV_TIMEOUT) {
        os_lock_enter(global_lock);
        server_config* config = current_config;
        if (config) server_config_ref(config);
        os_lock_leave(global_lock);
        if (config) {
            (void)server_config_push_stats(config, "PushStatsTrigger", STATS_MIN_RESULTS);
            server_config_unref(config);
        }
    }
    pending_request_dispatch();
    stats_timer_rearm();
}

void pending_request_post(request* req) {
    os_lock_enter(global_lock);
    list_add_tail(&pending_requests, &req->links);
    // A stopping runtime is about to end the I/O loop and free the timer:
    // an activation posted now could outlive the event. The push then waits
    // for the next runtime's timer, or for detach.
    if (stats_timer && !(global_flags & RUNTIME_STOPPING))
        (void)mailbox_post_activate(stats_timer, EV_READ);
    os_lock_leave(global_lock);
}

void pending_request_dispatch(void) {
    os_lock_enter(global_lock);
    list_link* node = list_pop_front(&pending_requests);
    if (node) {
        request* req = list_entry(node, request, links);
        int taken = 0;
        for (list_link* c = client_list.next; c != &client_list; c = c->next) {
            if (client_accept_pending(list_entry(c, client_ctx, links), req) == TARVEX_OK) {
                taken = 1;
                break;
            }
        }
        if (!taken) list_add(&pending_requests, &req->links);
    }
    os_lock_leave(global_lock);
}

void pending_requests_release(void) {
    list_link* node;
    while ((node = list_pop_front(&pending_requests)) != NULL)
        request_unref(list_entry(node, request, links));
}
