// The statistics timer and the queue of statistics pushes.
#ifndef TARVEX_DISCOVERY_STATS_TIMER_H
#define TARVEX_DISCOVERY_STATS_TIMER_H

// Creates and adds the statistics timer on the I/O loop when the statistics
// interval is not 0; global_lock held.
void stats_timer_start(void);
// Detach: drops the queue's reference of every push still queued.
void pending_requests_release(void);

#endif
