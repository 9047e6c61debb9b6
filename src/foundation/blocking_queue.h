// FIFO of work items between threads. The record is embedded in its owner;
// nodes are the list links of the caller's items, never allocated here.
// Push blocks while full, pop while empty; after a stop pushes are refused
// and pops drain what is left, then return NULL.
#ifndef TARVEX_FOUNDATION_BLOCKING_QUEUE_H
#define TARVEX_FOUNDATION_BLOCKING_QUEUE_H

#include "foundation/list.h"
#include "platform/platform.h"

#define BLOCKING_QUEUE_MAGIC 5678u

struct blocking_queue {
    u32 magic;  // BLOCKING_QUEUE_MAGIC while live, 0 after destruction
    os_lock* lock;
    os_event* not_full;
    os_event* not_empty;
    // Set by every push or pop that leaves a stopped queue, for destroy to
    // re-check on; destroy never waits on the waiters' own events, so it
    // cannot take a wake-up meant for one of them.
    os_event* drained;
    u32 stopped;
    u32 waiting_producers;
    u32 waiting_consumers;
    u32 count;
    u32 capacity;
    list_link items;
};

// 0; 22 for NULL; 12 when the lock or an event cannot be created.
u32 blocking_queue_init(blocking_queue* queue, u32 capacity);
// 0 when queued; 22 when the queue is not live or is stopped.
u32 blocking_queue_push(blocking_queue* queue, list_link* node);
// As blocking_queue_push, except when a consumer sleeps in the queue with
// nothing queued: then nothing is queued and the result is 11, so that the
// caller does the work itself instead of waking the consumer for it.
u32 blocking_queue_push_unless_idle(blocking_queue* queue, list_link* node);
// Moves every node of the caller's list `nodes` (count of them), in order,
// to the tail of the queue in one step, with one wake-up at most. 0, with
// `nodes` left empty; 22 when the queue is not live or is stopped (nothing
// moved); 28 when the queue cannot take all of them.
u32 blocking_queue_push_list(blocking_queue* queue, list_link* nodes, u32 count);
// The oldest node; NULL when not live, or stopped and empty.
list_link* blocking_queue_pop(blocking_queue* queue);
// Every node queued, oldest first, moved onto the caller's empty list `out`
// (an initialised list head) in one step under the lock: the
// consumer then runs the whole batch without the lock. Waits while empty.
// The number of nodes moved; 0 when not live, or stopped and empty.
u32 blocking_queue_pop_all(blocking_queue* queue, list_link* out);
void blocking_queue_stop(blocking_queue* queue);
// Stops the queue, waits until no thread waits in it and no node is left
// (its consumer drains it), and releases its lock and events. A queue that
// is not live is left alone.
void blocking_queue_destroy(blocking_queue* queue);

#endif
