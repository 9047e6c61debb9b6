// The network-change monitor.
#ifndef TARVEX_DISCOVERY_NET_MONITOR_H
#define TARVEX_DISCOVERY_NET_MONITOR_H

struct net_monitor;

// A running monitor, or NULL when it cannot be made (not reported).
net_monitor* net_monitor_new(void);
// Stops the monitor's thread and frees it; called with no library lock held.
void net_monitor_free(net_monitor* monitor);

#endif
