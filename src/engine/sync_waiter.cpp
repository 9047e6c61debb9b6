// The rendezvous of a synchronous call: a lock, an event and the response.
#include "engine/sync_waiter.h"

#include "runtime/event_mailbox.h"
#include "tarvex.h"

// Synchronous asks under way in the process. While one alone waits, its
// thread spins for a moment before it sleeps: the answer of a query at one
// in flight often comes within that time, and the thread then needs no
// wake-up. Several at once sleep at once, so that spinning never takes
// processors from a busy host.
static std::atomic<u32> waiters_asking{0};
enum { WAITER_SPIN_US = 60 };

u32 sync_waiter_init(sync_waiter* waiter) {
    waiter->lock = os_lock_create();
    waiter->event = os_event_create();
    waiter->done = 0;
    waiter->resp = NULL;
    waiter->ready.store(0, std::memory_order_relaxed);
    waiter->spun = 0;
    waiter->slept = 0;
    if (waiter->lock && waiter->event) {
        waiters_asking.fetch_add(1, std::memory_order_relaxed);
        return TARVEX_OK;
    }
    sync_waiter_free(waiter);
    return TARVEX_ENOMEM;
}

void sync_waiter_complete(response* resp, void* arg) {
    sync_waiter* waiter = (sync_waiter*)arg;
    // Completed on the I/O loop, this wakes another thread: the loop stays
    // awake a moment for that thread's next query.
    mailbox_note_handoff();
    os_lock_enter(waiter->lock);
    waiter->resp = resp;
    waiter->done = 1;
    waiter->ready.store(1, std::memory_order_release);
    os_event_set(waiter->event);
    os_lock_leave(waiter->lock);
}

u32 sync_waiter_wait(sync_waiter* waiter, response** out) {
    if (waiters_asking.load(std::memory_order_relaxed) == 1) {
        waiter->spun = 1;
        u64 until = os_clock_us() + WAITER_SPIN_US;
        // Yielding while it spins, the thread never holds up the loop (or
        // any other ready thread) on a busy machine.
        while (!waiter->ready.load(std::memory_order_acquire) && os_clock_us() < until)
            os_thread_yield();
    }
    // The lock is taken either way: the completion has left it before the
    // waiter may go.
    os_lock_enter(waiter->lock);
    if (!waiter->done) waiter->slept = 1;
    while (!waiter->done) {
        os_lock_leave(waiter->lock);
        os_event_wait(waiter->event, OS_WAIT_INFINITE);
        os_lock_enter(waiter->lock);
    }
    os_lock_leave(waiter->lock);
    if (!waiter->resp) return TARVEX_ENOMEM;
    u32 status = waiter->resp->status;
    if (status != 0) {
        response_free(waiter->resp);
        return status;
    }
    *out = waiter->resp;
    return TARVEX_OK;
}

void sync_waiter_free(sync_waiter* waiter) {
    if (waiter->lock && waiter->event) waiters_asking.fetch_sub(1, std::memory_order_relaxed);
    os_event_destroy(waiter->event);
    os_lock_destroy(waiter->lock);
    waiter->event = NULL;
    waiter->lock = NULL;
}
