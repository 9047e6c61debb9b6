// The blocking work queue: push, pop, stop and destroy under its own lock.
#include "foundation/blocking_queue.h"

#include "tarvex.h"

static int blocking_queue_live(const blocking_queue* q) {
    return q != NULL && q->magic == BLOCKING_QUEUE_MAGIC;
}

u32 blocking_queue_init(blocking_queue* queue, u32 capacity) {
    if (queue == NULL) return TARVEX_EINVAL;
    queue->magic = 0;
    queue->lock = os_lock_create();
    queue->not_full = os_event_create();
    queue->not_empty = os_event_create();
    queue->drained = os_event_create();
    if (queue->lock == NULL || queue->not_full == NULL || queue->not_empty == NULL ||
        queue->drained == NULL) {
        os_event_destroy(queue->drained);
        os_event_destroy(queue->not_empty);
        os_event_destroy(queue->not_full);
        os_lock_destroy(queue->lock);
        queue->lock = NULL;
        queue->not_full = queue->not_empty = queue->drained = NULL;
        return TARVEX_ENOMEM;
    }
    queue->stopped = 0;
    queue->waiting_producers = 0;
    queue->waiting_consumers = 0;
    queue->count = 0;
    queue->capacity = capacity;
    list_init(&queue->items);
    queue->magic = BLOCKING_QUEUE_MAGIC;
    return TARVEX_OK;
}

// Called with the lock held by every push and pop that leaves a stopped
// queue: the state destroy waits on may have changed.
static void blocking_queue_note_leave(blocking_queue* q) {
    if (q->stopped) os_event_set(q->drained);
}

// The push; unless_idle refuses it with 11 when a consumer sleeps in the
// queue with nothing queued.
static u32 blocking_queue_push_mode(blocking_queue* queue, list_link* node, int unless_idle) {
    if (!blocking_queue_live(queue)) return TARVEX_EINVAL;
    os_lock_enter(queue->lock);
    if (unless_idle && queue->count == 0 && queue->waiting_consumers > 0 && !queue->stopped) {
        os_lock_leave(queue->lock);
        return TARVEX_EAGAIN;
    }
    while (queue->count == queue->capacity && !queue->stopped) {
        queue->waiting_producers++;
        os_lock_leave(queue->lock);
        os_event_wait(queue->not_full, OS_WAIT_INFINITE);
        os_lock_enter(queue->lock);
        queue->waiting_producers--;
    }
    if (queue->stopped) {
        // Pass the wake-up on to the next waiting producer.
        os_event_set(queue->not_full);
        blocking_queue_note_leave(queue);
        os_lock_leave(queue->lock);
        return TARVEX_EINVAL;
    }
    list_add_tail(&queue->items, node);
    queue->count++;
    if (queue->waiting_consumers > 0) os_event_set(queue->not_empty);
    os_lock_leave(queue->lock);
    return TARVEX_OK;
}

u32 blocking_queue_push_list(blocking_queue* queue, list_link* nodes, u32 count) {
    if (!blocking_queue_live(queue) || nodes == NULL) return TARVEX_EINVAL;
    if (count == 0) return TARVEX_OK;
    os_lock_enter(queue->lock);
    if (queue->stopped) {
        os_lock_leave(queue->lock);
        return TARVEX_EINVAL;
    }
    if (queue->capacity - queue->count < count) {
        os_lock_leave(queue->lock);
        return TARVEX_ENOSPC;
    }
    list_splice_tail_init(&queue->items, nodes);
    queue->count += count;
    if (queue->waiting_consumers > 0) os_event_set(queue->not_empty);
    os_lock_leave(queue->lock);
    return TARVEX_OK;
}

u32 blocking_queue_push(blocking_queue* queue, list_link* node) {
    return blocking_queue_push_mode(queue, node, 0);
}

u32 blocking_queue_push_unless_idle(blocking_queue* queue, list_link* node) {
    return blocking_queue_push_mode(queue, node, 1);
}

// With the lock held: waits until the queue holds an item (1) or is stopped
// and empty (0: the lock is released then and the wake-up passed on to the
// next waiting consumer).
static int blocking_queue_wait_items(blocking_queue* queue) {
    while (queue->count == 0) {
        if (queue->stopped) {
            os_event_set(queue->not_empty);
            blocking_queue_note_leave(queue);
            os_lock_leave(queue->lock);
            return 0;
        }
        queue->waiting_consumers++;
        os_lock_leave(queue->lock);
        os_event_wait(queue->not_empty, OS_WAIT_INFINITE);
        os_lock_enter(queue->lock);
        queue->waiting_consumers--;
    }
    return 1;
}

list_link* blocking_queue_pop(blocking_queue* queue) {
    if (!blocking_queue_live(queue)) return NULL;
    os_lock_enter(queue->lock);
    if (!blocking_queue_wait_items(queue)) return NULL;
    list_link* node = list_pop_front(&queue->items);
    queue->count--;
    if (queue->waiting_producers > 0) os_event_set(queue->not_full);
    // Several consumers may wait: one signal may stand for several pushes,
    // so a consumer that leaves nodes behind wakes the next one.
    if (queue->stopped || (queue->count > 0 && queue->waiting_consumers > 0))
        os_event_set(queue->not_empty);
    blocking_queue_note_leave(queue);
    os_lock_leave(queue->lock);
    return node;
}

u32 blocking_queue_pop_all(blocking_queue* queue, list_link* out) {
    if (!blocking_queue_live(queue) || out == NULL || !list_empty(out)) return 0;
    os_lock_enter(queue->lock);
    if (!blocking_queue_wait_items(queue)) return 0;
    u32 taken = queue->count;
    list_splice_init(out, &queue->items);
    queue->count = 0;
    if (queue->waiting_producers > 0) os_event_set(queue->not_full);
    if (queue->stopped) os_event_set(queue->not_empty);
    blocking_queue_note_leave(queue);
    os_lock_leave(queue->lock);
    return taken;
}

void blocking_queue_stop(blocking_queue* queue) {
    if (!blocking_queue_live(queue)) return;
    os_lock_enter(queue->lock);
    queue->stopped = 1;
    if (queue->waiting_consumers > 0) os_event_set(queue->not_empty);
    if (queue->waiting_producers > 0) os_event_set(queue->not_full);
    os_lock_leave(queue->lock);
}

void blocking_queue_destroy(blocking_queue* queue) {
    if (!blocking_queue_live(queue)) return;
    os_lock_enter(queue->lock);
    queue->stopped = 1;
    os_event_set(queue->not_full);
    os_event_set(queue->not_empty);
    // Every waiter that leaves re-signals its own event for the next one and
    // sets `drained` under the lock, so this re-check cannot miss a change.
    while (queue->waiting_producers > 0 || queue->waiting_consumers > 0 || queue->count > 0) {
        os_lock_leave(queue->lock);
        os_event_wait(queue->drained, OS_WAIT_INFINITE);
        os_lock_enter(queue->lock);
    }
    os_event_destroy(queue->not_full);
    os_event_destroy(queue->not_empty);
    os_event_destroy(queue->drained);
    queue->not_full = queue->not_empty = queue->drained = NULL;
    queue->magic = 0;
    os_lock* lock = queue->lock;
    queue->lock = NULL;
    os_lock_leave(lock);
    os_lock_destroy(lock);
    queue->stopped = 0;
    queue->waiting_producers = 0;
    queue->waiting_consumers = 0;
    queue->count = 0;
    queue->capacity = 0;
    list_init(&queue->items);
}
