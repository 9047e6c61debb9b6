// The slot statistics report of a configuration, pushed to the service.
#ifndef TARVEX_DISCOVERY_STATS_REPORT_H
#define TARVEX_DISCOVERY_STATS_REPORT_H

#include "platform/platform.h"

struct server_config;

// Builds and queues one push of the configuration's slot counters with the
// reason text; made only when its primary slot has at least min_results
// results. 0; 61 when there is nothing to report; 12 without memory.
u32 server_config_push_stats(struct server_config* config, const char* reason, u32 min_results);

#endif
