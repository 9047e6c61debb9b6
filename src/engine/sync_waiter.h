// The rendezvous of a synchronous call on the caller's stack: the request's
// completion hands the response over and wakes the waiting thread.
#ifndef TARVEX_ENGINE_SYNC_WAITER_H
#define TARVEX_ENGINE_SYNC_WAITER_H

#include <atomic>

#include "platform/platform.h"
#include "transport/response.h"

struct sync_waiter {
    os_lock* lock;
    os_event* event;
    u32 done;
    response* resp;
    // Raised with done, read by a waiter that spins before it sleeps.
    std::atomic<u32> ready;
    // What the wait did (read by tests): it spun first; it slept.
    u32 spun;
    u32 slept;
};

// 0, or 12 when the lock or the event cannot be made (nothing is left to
// free then): without them the wait could not end, so nothing may be
// submitted.
u32 sync_waiter_init(sync_waiter* waiter);
// The request's completion callback; arg is the waiter.
void sync_waiter_complete(response* resp, void* arg);
// Waits for the completion; a waiter that is the only synchronous ask of
// the process spins a moment (yielding) before it sleeps. 0 with the response in *out; otherwise the
// response's status (the response freed) or 12 when none came.
u32 sync_waiter_wait(sync_waiter* waiter, response** out);
void sync_waiter_free(sync_waiter* waiter);

#endif
