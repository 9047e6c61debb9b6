// The network-change monitor: a thread of its own that waits for the
// system's notifications of address and route changes and, once a burst of
// changes has settled (1500 ms after the last change), posts the
// configuration event "NetworkRenewal".
#ifndef TARVEX_DISCOVERY_NET_MONITOR_H
#define TARVEX_DISCOVERY_NET_MONITOR_H

#include "platform/platform.h"

// The quiet time after the last change before the post.
#define NET_MONITOR_QUIET_MS      1500u
#define NET_MONITOR_STACK_RESERVE 0x200000u

struct net_monitor {
    u32 net_started;      // 1 when this monitor's own socket-layer start succeeded
    os_socket sock;       // OS_SOCKET_INVALID: closed (also the stop request)
    os_net_event* event;  // selected on the socket
    os_thread* thread;
    os_lock* lock;  // guards sock and the notification requests
};

// A running monitor, or NULL when it cannot be made (not reported).
net_monitor* net_monitor_new(void);
// 0; 10004 (socket layer), 10006 (socket), 10007 (event or its selection),
// each through os_error_to_code. Also 12 when the lock cannot be made.
u32 net_monitor_init(net_monitor* monitor);
// 0, or 20024 when the thread cannot be made.
u32 net_monitor_start_thread(net_monitor* monitor);
// Each requests one change notification; errors are dropped. Monitor lock
// held.
void net_monitor_arm_address_list(net_monitor* monitor);
void net_monitor_arm_routing(net_monitor* monitor);
// The thread's body.
u32 net_monitor_thread(void* monitor);
// Ends the thread and releases everything but the record. NULL: nothing.
// Called with no library lock held (it waits for the thread, which takes
// global_lock when it posts).
void net_monitor_stop(net_monitor* monitor);
// Stops the monitor's thread and frees it; called with no library lock held.
void net_monitor_free(net_monitor* monitor);

#endif
