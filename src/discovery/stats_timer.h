// The statistics timer on the I/O loop and the queue of statistics pushes
// that wait for a client to carry them (pending_requests, runtime.h).
#ifndef TARVEX_DISCOVERY_STATS_TIMER_H
#define TARVEX_DISCOVERY_STATS_TIMER_H

#include <event2/util.h>

#include "platform/platform.h"

struct request;

// Creates and adds the statistics timer on the I/O loop when the statistics
// interval is not 0; global_lock held. Also made by a first non-zero
// interval while the runtime runs without a timer.
void stats_timer_start(void);
// The timer's callback (I/O loop): on a time-out a periodic report of the
// current configuration; then, on every run, one queued push handed to a
// client and the timer added anew with the current interval.
void stats_timer_fired(evutil_socket_t fd, short what, void* arg);
// Under global_lock: deletes the timer and adds it again with the current
// interval, unless the interval is 0.
void stats_timer_rearm(void);
// With global_lock held, after the interval went from 0 to another value:
// starts the timer when there is none, or adds the idle one again with the
// new interval (through the I/O loop's mailbox). Nothing while the runtime
// stops.
void stats_timer_resume(void);

// Appends the push at the tail of the queue (which takes the caller's
// reference) and wakes the timer's callback soon, without a report.
void pending_request_post(struct request* req);
// Offers the first queued push to the clients in list order; the first
// that accepts it takes it, else it stays first. At most one per call.
void pending_request_dispatch(void);
// Detach: drops the queue's reference of every push still queued, taking
// no lock (global_lock is gone by then).
void pending_requests_release(void);

#endif
