// Placeholder: filled in with the statistics reports. No timer is made and
// no push is ever queued yet.
#include "discovery/stats_timer.h"

void stats_timer_start(void) {}

void pending_requests_release(void) {}
