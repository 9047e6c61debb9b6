// The rendezvous of a synchronous call: a lock, an event and the response.
#include "engine/sync_waiter.h"

#include "runtime/event_mailbox.h"
#include "tarvex.h"

u32 sync_waiter_init(sync_waiter* waiter) {
    waiter->lock = os_lock_create();
    waiter->event = os_event_create();
    waiter->done = 0;
    waiter->resp = NULL;
    if (waiter->lock && waiter->event) return TARVEX_OK;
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
    os_event_set(waiter->event);
    os_lock_leave(waiter->lock);
}

u32 sync_waiter_wait(sync_waiter* waiter, response** out) {
    os_lock_enter(waiter->lock);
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
    os_event_destroy(waiter->event);
    os_lock_destroy(waiter->lock);
    waiter->event = NULL;
    waiter->lock = NULL;
}
