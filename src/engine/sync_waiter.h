// The rendezvous of a synchronous call on the caller's stack: the request's
// completion hands the response over and wakes the waiting thread.
#ifndef TARVEX_ENGINE_SYNC_WAITER_H
#define TARVEX_ENGINE_SYNC_WAITER_H

#include "platform/platform.h"
#include "transport/response.h"

struct sync_waiter {
    os_lock* lock;
    os_event* event;
    u32 done;
    response* resp;
};

// 0, or 12 when the lock or the event cannot be made (nothing is left to
// free then): without them the wait could not end, so nothing may be
// submitted.
u32 sync_waiter_init(sync_waiter* waiter);
// The request's completion callback; arg is the waiter.
void sync_waiter_complete(response* resp, void* arg);
// Waits for the completion. 0 with the response in *out; otherwise the
// response's status (the response freed) or 12 when none came.
u32 sync_waiter_wait(sync_waiter* waiter, response** out);
void sync_waiter_free(sync_waiter* waiter);

#endif
