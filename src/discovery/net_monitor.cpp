// The network-change monitor's socket, event and thread.
#include "discovery/net_monitor.h"

#include <stdlib.h>

#include "discovery/config_events.h"
#include "discovery/testing.h"
#include "foundation/os_error.h"
#include "foundation/tick.h"
#include "tarvex.h"

// The results of the last notification requests, for tests (0 before any).
static u32 last_address_result;
static u32 last_routing_result;

// Atomic because the monitor's thread stores new results while a test reads. The two loads are
// separate, so they need not belong to the same moment.
void net_monitor_test_arm_results(u32* address_list, u32* routing) {
    *address_list = __atomic_load_n(&last_address_result, __ATOMIC_SEQ_CST);
    *routing = __atomic_load_n(&last_routing_result, __ATOMIC_SEQ_CST);
}

// A request that the system asks to repeat is made once more; what is left
// other than the pending notification is dropped: the monitor keeps running
// and that change simply triggers no pass.
static u32 arm_once_more(u32 (*request)(os_socket, os_net_event*), net_monitor* monitor) {
    u32 rc = request(monitor->sock, monitor->event);
    // Only one repeat is made, because the caller holds the monitor lock and must not loop here.
    // The raw result of the last request is returned for the test record.
    if (rc == OS_SOCKET_ERROR_TRY_AGAIN) rc = request(monitor->sock, monitor->event);
    if (rc != 0 && rc != OS_SOCKET_ERROR_WOULD_BLOCK) (void)os_error_to_code(rc, TARVEX_EIOCTL);
    return rc;
}

void net_monitor_arm_address_list(net_monitor* monitor) {
    __atomic_store_n(&last_address_result, arm_once_more(os_net_notify_address_list, monitor),
                     __ATOMIC_SEQ_CST);
}

void net_monitor_arm_routing(net_monitor* monitor) {
    __atomic_store_n(&last_routing_result, arm_once_more(os_net_notify_routing, monitor),
                     __ATOMIC_SEQ_CST);
}

u32 net_monitor_init(net_monitor* monitor) {
    // The fields get their empty values before anything can fail, because net_monitor_stop reads
    // them to decide what to undo. This function itself cleans up nothing on an error.
    monitor->net_started = 0;
    monitor->sock = OS_SOCKET_INVALID;
    monitor->event = NULL;
    monitor->thread = NULL;
    monitor->lock = os_lock_create();
    if (!monitor->lock) return TARVEX_ENOMEM;

    u32 error = os_net_start();
    if (error != 0) return os_error_to_code(error, TARVEX_EWSASTARTUP);
    // Remembered so that net_monitor_stop calls os_net_stop only for a start that succeeded.
    monitor->net_started = 1;

    error = os_net_notify_socket(&monitor->sock);
    if (error != 0) return os_error_to_code(error, TARVEX_ESOCKET);
    error = os_net_event_create(&monitor->event);
    if (error != 0) return os_error_to_code(error, TARVEX_ECREATEEVENT);
    error = os_net_event_select(monitor->sock, monitor->event,
                                OS_NET_EVENT_READ | OS_NET_EVENT_WRITE | OS_NET_EVENT_CLOSE |
                                    OS_NET_EVENT_ROUTING_CHANGE | OS_NET_EVENT_ADDRESS_CHANGE);
    if (error != 0) return os_error_to_code(error, TARVEX_ECREATEEVENT);

    // The first requests are made before the thread exists; from then on the thread renews each
    // one after its notification arrives.
    os_lock_enter(monitor->lock);
    net_monitor_arm_address_list(monitor);
    net_monitor_arm_routing(monitor);
    os_lock_leave(monitor->lock);
    return TARVEX_OK;
}

u32 net_monitor_start_thread(net_monitor* monitor) {
    // Needs a successful net_monitor_init, since the thread uses the lock, socket and event at
    // once. A NULL result stays in the field and tells net_monitor_stop that there is nothing to
    // join.
    monitor->thread = os_thread_start(net_monitor_thread, monitor, NET_MONITOR_STACK_RESERVE);
    return monitor->thread ? TARVEX_OK : TARVEX_ETHREAD;
}

// The wait before the quiet time after the last change is over.
static u32 quiet_time_left(u32 last_change) {
    // With the last change at tick 10000, tick 10400 leaves 1100 ms and tick 11500 or later leaves
    // 0.
    u32 passed = tick_diff(tick_now(), last_change);
    return passed >= NET_MONITOR_QUIET_MS ? 0 : NET_MONITOR_QUIET_MS - passed;
}

u32 net_monitor_thread(void* arg) {
    net_monitor* monitor = (net_monitor*)arg;
    // The quiet time is counted from the last change, not from the last
    // wake-up: other network events (a fresh socket's FD_WRITE, a spurious
    // wake-up) end a wait early without moving the post.
    int counting = 0;
    u32 last_change = 0;
    for (;;) {
        // Without a change to count from, the thread sleeps until the event is signalled. If the
        // quiet time ran out since the previous round, the wait is skipped and treated as a
        // time-out, which leads to the post below.
        u32 timeout = counting ? quiet_time_left(last_change) : OS_WAIT_INFINITE;
        u32 waited =
            timeout == 0 ? OS_NET_WAIT_TIMEOUT : os_net_event_wait(monitor->event, timeout);
        int end = 0;
        os_lock_enter(monitor->lock);
        // Tested before the wait's result, because the stop request wakes the thread through the
        // same event as a network change.
        if (monitor->sock == OS_SOCKET_INVALID) {
            end = 1;
        } else if (waited == 0) {
            u32 events = 0;
            (void)os_net_event_enum(monitor->sock, monitor->event, &events);
            if (events & OS_NET_EVENT_CLOSE) end = 1;
            int changed = 0;
            if (events & OS_NET_EVENT_ROUTING_CHANGE) {
                // One request reports one change, so it is renewed at once; otherwise later
                // changes of the burst would not restart the quiet time.
                net_monitor_arm_routing(monitor);
                changed = 1;
            }
            if (events & OS_NET_EVENT_ADDRESS_CHANGE) {
                net_monitor_arm_address_list(monitor);
                changed = 1;
            }
            if (changed) {
                counting = 1;
                // Each change moves the post: changes at 0 ms and 1000 ms lead to a single post at
                // about 2500 ms.
                last_change = tick_now();
            }
        } else if (waited == OS_NET_WAIT_FAILED) {
            // Nothing can be waited for any more.
            end = 1;
        }
        os_lock_leave(monitor->lock);
        // Leaving here comes before the post, so a burst still being counted is dropped when the
        // monitor ends.
        if (end) return TARVEX_OK;
        // Done after the monitor lock is released, because posting takes global_lock and the two
        // are then not nested. Clearing counting makes it one post per burst.
        if (counting && quiet_time_left(last_change) == 0) {
            counting = 0;
            (void)config_event_post(CONFIG_EVENT_NETWORK_RENEWAL);
        }
    }
}

void net_monitor_stop(net_monitor* monitor) {
    if (!monitor) return;
    if (monitor->lock) {
        // The socket is marked invalid before the thread can look at it, and the signal ends even
        // an infinite wait. Both happen under the lock, so the woken thread finds the mark.
        os_lock_enter(monitor->lock);
        if (monitor->sock != OS_SOCKET_INVALID) {
            os_socket_close(monitor->sock);
            monitor->sock = OS_SOCKET_INVALID;
            if (monitor->event) os_net_event_signal(monitor->event);
        }
        os_lock_leave(monitor->lock);
    }
    if (monitor->thread) {
        // Joined without the monitor lock, which the thread needs to reach its exit. The event and
        // the lock are released only afterwards, as the thread uses them until it returns.
        os_thread_join(monitor->thread);
        monitor->thread = NULL;
    }
    os_net_event_close(monitor->event);
    monitor->event = NULL;
    if (monitor->net_started) {
        os_net_stop();
        monitor->net_started = 0;
    }
    if (monitor->lock) os_lock_destroy(monitor->lock);
    monitor->lock = NULL;
}

net_monitor* net_monitor_new(void) {
    net_monitor* monitor = (net_monitor*)calloc(1, sizeof *monitor);
    if (!monitor) return NULL;
    if (net_monitor_init(monitor) != TARVEX_OK || net_monitor_start_thread(monitor) != TARVEX_OK) {
        // Also right for a half-made monitor: the thread is started only after a successful init,
        // and the stop skips the join when there is none.
        net_monitor_stop(monitor);
        free(monitor);
        return NULL;
    }
    return monitor;
}

void net_monitor_free(net_monitor* monitor) {
    if (!monitor) return;
    net_monitor_stop(monitor);
    free(monitor);
}
