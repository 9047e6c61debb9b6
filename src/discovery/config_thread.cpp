// The configuration thread's start, loop and end.
#include "discovery/config_thread.h"

#include <stddef.h>

#include "discovery/config_events.h"
#include "discovery/config_pass.h"
#include "discovery/config_session.h"
#include "discovery/config_timer.h"
#include "discovery/testing.h"
#include "engine/config_waiter.h"
#include "runtime/runtime.h"
#include "tls/tls_state.h"

static u32 failing_starts;  // test hook, under global_lock

void config_thread_join(void) {
    os_lock_enter(global_lock);
    os_thread* previous = NULL;
    if (global_flags & RUNTIME_CONFIG_THREAD_JOIN) {
        global_flags &= ~(u32)RUNTIME_CONFIG_THREAD_JOIN;
        previous = config_thread;
        config_thread = NULL;
    }
    os_lock_leave(global_lock);
    // The previous thread has cleared the pass-pending bit already; it may
    // still be on its last steps.
    if (previous) os_thread_join(previous);
}

u32 config_thread_start(void) {
    config_thread_join();
    os_lock_enter(global_lock);
    os_thread* thread = NULL;
    if (failing_starts != 0)
        failing_starts--;
    else
        thread = os_thread_start(config_thread_main, NULL, CONFIG_THREAD_STACK);
    if (!thread) {
        global_flags &= ~(u32)RUNTIME_CONFIG_PASS;
        os_lock_leave(global_lock);
        return TARVEX_ETHREAD;
    }
    config_thread = thread;
    global_flags |= RUNTIME_CONFIG_THREAD_JOIN;
    os_lock_leave(global_lock);
    return CONFIG_POST_STARTED;
}

// Wakes every thread that waits for the end of a pass; they stay listed
// and each removes itself. global_lock held.
static void config_waiters_signal(void) {
    for (list_link* l = config_waiters.next; l != &config_waiters; l = l->next)
        os_event_set(list_entry(l, config_waiter, links)->event);
}

u32 config_thread_main(void* arg) {
    (void)arg;
    config_session* s = &pass_session;
    u32 status = 0;
    for (;;) {
        status = config_pass_run(s);

        os_lock_enter(global_lock);
        last_config_status = status;
        config_waiters_signal();
        if (global_flags & RUNTIME_STOPPING) {
            global_flags &= ~(u32)RUNTIME_CONFIG_PASS;
            os_event_set(runtime_event);
            os_lock_leave(global_lock);
            break;
        }
        if (list_empty(&config_events)) {
            if (status == 0)
                s->flags |= SESSION_LAST_PASS_OK;
            else
                s->flags &= ~(u32)SESSION_LAST_PASS_OK;
            struct event* replaced = NULL;
            if (status == 0 || status == TARVEX_ECLIENTID)
                (void)config_timer_arm(s->refresh_interval_ms, CONFIG_EVENT_TIMER_EXPIRED,
                                       &replaced);
            else
                (void)config_timer_arm(s->retry_interval_ms, CONFIG_EVENT_REQUEST_ERROR, &replaced);
            global_flags &= ~(u32)RUNTIME_CONFIG_PASS;
            os_lock_leave(global_lock);
            // Freed outside global_lock: the timer loop may be running that
            // timer's callback, which takes global_lock.
            config_timer_release(replaced);
            break;
        }
        // Events arrived during the pass: the next pass follows at once and
        // the timer stays as it is.
        if (status != 0 && (s->flags & SESSION_RESET_ON_FAILURE))
            s->flags &= ~(u32)SESSION_LAST_PASS_OK;
        os_lock_leave(global_lock);
    }
    tls_thread_cleanup();
    return status;
}

void config_thread_test_fail_starts(u32 count) {
    os_lock_enter(global_lock);
    failing_starts = count;
    os_lock_leave(global_lock);
}
