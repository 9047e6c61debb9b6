// Placeholder: filled in with the network-change monitor. The runtime runs
// without a monitor until then.
#include "discovery/net_monitor.h"

#include <stddef.h>

net_monitor* net_monitor_new(void) { return NULL; }

void net_monitor_free(net_monitor* monitor) { (void)monitor; }
