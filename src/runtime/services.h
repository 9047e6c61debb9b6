// What the runtime and the request engine call of the folders above them:
// the statistics timer, the network monitor, the configuration events and
// the upload manager at the runtime's start, stop and the library's detach,
// the client's close step that the callback thread runs, and the statistics
// report of a retired configuration. The exported interface hands the
// record down before the runtime's first start. Without the record, or
// without a member, the call is left out (the monitor is then absent, the
// report not made).
#ifndef TARVEX_RUNTIME_SERVICES_H
#define TARVEX_RUNTIME_SERVICES_H

#include "platform/platform.h"

struct client_ctx;
struct net_monitor;
struct server_config;

struct runtime_services {
    // The end of a start, global_lock held.
    void (*stats_timer_start)(void);
    struct net_monitor* (*net_monitor_new)(void);
    // The stop, no library lock held.
    void (*net_monitor_free)(struct net_monitor* monitor);
    void (*upload_manager_destroy)(void);
    // The end of a stop, after the configuration thread has ended.
    void (*config_events_free_all)(void);
    // Detach: the queue of statistics pushes lets go of what it holds.
    void (*pending_requests_release)(void);
    // The callback thread's step for a client-close item.
    void (*client_close_step)(struct client_ctx* client);
    // A retired configuration's slot counters pushed with the reason, when
    // its primary slot has min_results results; 0, 61 (nothing to report)
    // or 12.
    u32 (*push_stats)(struct server_config* config, const char* reason, u32 min_results);
    // The stop, global_lock held, once the stopping bit is set: a running
    // configuration pass ends at once. Allocates nothing.
    void (*config_pass_break)(void);
};

// Only before the runtime's first start (the threads read it unlocked).
void runtime_services_set(const runtime_services* services);
// The record handed down, or NULL.
const runtime_services* runtime_services_get(void);

#endif
