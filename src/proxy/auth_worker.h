// The thread on which the security packages' steps run, off the loops of
// the connections: acquiring credentials and making a context's next token
// may wait for a KDC for many seconds, and a loop thread serves every other
// query meanwhile.
//
// A job is run once, in submission order, then its owner is told through
// its notify function, on the worker thread; the owner collects the result
// on its own thread. An owner that gives up a job (its connection ended)
// cancels it: the worker then never notifies, and the job's release runs
// on whichever side lets go last. Notify and cancel exclude each other, so
// an owner that cancelled knows whether a notify already ran.
#ifndef TARVEX_PROXY_AUTH_WORKER_H
#define TARVEX_PROXY_AUTH_WORKER_H

#include "foundation/list.h"
#include "platform/platform.h"

struct auth_job {
    list_link links;
    void (*run)(auth_job* job);  // on the worker
    void (*notify)(void* arg);   // on the worker, after run, unless cancelled
    void* notify_arg;
    void (*release)(auth_job* job);  // once both sides have let go
    u32 refs;                        // under the worker's lock
    u32 cancelled;
    u32 notified;
};

// Queues the job (run, notify, notify_arg and release set by the caller;
// the rest is set here): 0, or 12 when the worker cannot be started, in
// which case nothing of the job runs and the caller still owns it.
u32 auth_worker_submit(auth_job* job);

// The owner lets go of the job: 1 when the notify already ran (or runs
// now, finishing before this returns), 0 when it never will. The owner's
// reference is dropped.
int auth_job_cancel(auth_job* job);

// The owner collected the result after the notify: its reference goes.
void auth_job_done(auth_job* job);

// Ends the worker at library detach: a job that runs is waited for, the
// queued ones are released without running. A later submit starts a new
// worker.
void auth_worker_shutdown(void);

#endif
