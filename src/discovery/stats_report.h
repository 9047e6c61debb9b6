// The slot statistics report of a configuration, pushed to the service.
#ifndef TARVEX_DISCOVERY_STATS_REPORT_H
#define TARVEX_DISCOVERY_STATS_REPORT_H

#include "platform/platform.h"

struct request;
struct server_config;

#define STATS_PUSH_PATH      "stats/vemo"
#define STATS_PUSH_BUDGET_MS 1500u
#define STATS_MIN_RESULTS    50u

// Builds and queues one push of the configuration's slot counters with the
// reason text; made only when its primary slot has at least min_results
// results. 0; 61 when there is nothing to report (no counter is reset when
// the primary falls short) or the text cannot be built; 12 when the push
// cannot be made (the counters taken are lost). No library lock held.
u32 server_config_push_stats(struct server_config* config, const char* reason, u32 min_results);

// A push of the text to "stats/vemo": no client, no callback, flags the
// no-callback and no-fallback-timer flags, and the TLS flag when tls is
// not 0. NULL when it cannot be made.
struct request* stats_request_new(const char* text, u32 tls);

#endif
