// The refresh and retry timer. Its callback and a new arming may meet: the
// callback frees its own event only while config_timer still names it, and
// a replaced timer is freed by the timer loop itself after any callback of
// it has returned, so neither thread waits for the other.
#include "discovery/config_timer.h"

#include <event2/event.h>
#include <stddef.h>
#include <stdint.h>

#include "discovery/config_events.h"
#include "runtime/event_mailbox.h"
#include "runtime/runtime.h"
#include "tarvex.h"

// The timer's callback on the timer loop; arg is the event type to post.
static void config_timer_fired(evutil_socket_t sock, short events, void* arg) {
    (void)sock;
    (void)events;
    u32 type = (u32)(uintptr_t)arg;
    os_lock_enter(global_lock);
    u32 stopping = (global_flags & RUNTIME_STOPPING) != 0;
    struct event* self = event_base_get_running_event(timer_loop_base);
    u32 own = self && config_timer == self;
    if (own) config_timer = NULL;
    os_lock_leave(global_lock);
    if (own) event_free(self);
    if (!stopping) (void)config_event_post(type);
}

u32 config_timer_arm(u32 interval_ms, u32 type, struct event** replaced) {
    *replaced = config_timer;
    config_timer = NULL;
    if (runtime_users.users == 0 || interval_ms == 0 || !timer_loop_base) return 0;
    struct event* timer =
        event_new(timer_loop_base, -1, 0, config_timer_fired, (void*)(uintptr_t)type);
    if (!timer) return TARVEX_ENOMEM;
    struct timeval delay;
    delay.tv_sec = (long)(interval_ms / 1000);
    delay.tv_usec = (long)(interval_ms % 1000) * 1000;
    if (mailbox_post_add(timer, &delay) != 0) {
        event_free(timer);  // never added: no loop knows it
        return TARVEX_ECREATEEVENT;
    }
    config_timer = timer;
    return 0;
}

void config_timer_release(struct event* timer) {
    if (!timer) return;
    // Without memory for the post the event stays unfreed rather than be
    // freed by a thread that is not its loop's.
    (void)mailbox_post_free(timer);
}
