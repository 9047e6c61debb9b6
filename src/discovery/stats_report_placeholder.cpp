// Placeholder: replaced by the statistics reports, which keep the same
// names. No report is made yet.
#include "discovery/stats_report.h"

#include "tarvex.h"

u32 server_config_push_stats(struct server_config* config, const char* reason, u32 min_results) {
    (void)config;
    (void)reason;
    (void)min_results;
    return TARVEX_ENODATA;
}
