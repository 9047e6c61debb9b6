// The "add" call of asynchronous and synchronous uploads.
#include "upload/upload_registration.h"

#include <stdlib.h>
#include <string.h>

#include "engine/request.h"
#include "engine/request_engine.h"
#include "tarvex.h"
#include "transport/response.h"
#include "upload/upload_job.h"
#include "upload/upload_manager.h"

static tarvex_query add_query(const upload_job* job) {
    tarvex_query q;
    memset(&q, 0, sizeof q);
    q.path = UPLOAD_MANAGER_PATH;
    q.timeout_ms = UPLOAD_ADD_BUDGET_MS;
    q.part_count = 1;
    q.part = job->buffer;
    q.length = (u32)strlen(job->buffer);
    return q;
}

static void upload_add_answered(response* resp, void* arg) {
    upload_manager_answer_post((upload_job*)arg, resp);
}

u32 upload_add_call_start(upload_job* job) {
    if (!job->client) return TARVEX_ECANCELED;
    tarvex_query q = add_query(job);
    return request_submit(job->client, &q, upload_add_answered, job,
                          REQUEST_KIND_JSON | SUBMIT_KIND_DIRECT);
}

// The rendezvous of the synchronous call, on the caller's stack.
struct add_waiter {
    os_lock* lock;
    os_event* event;
    u32 done;
    response* resp;
};

static void add_sync_done(response* resp, void* arg) {
    add_waiter* w = (add_waiter*)arg;
    os_lock_enter(w->lock);
    w->resp = resp;
    w->done = 1;
    os_event_set(w->event);
    os_lock_leave(w->lock);
}

u32 upload_add_call_sync(upload_job* job, response** out) {
    *out = NULL;
    add_waiter w;
    w.lock = os_lock_create();
    w.event = os_event_create();
    w.done = 0;
    w.resp = NULL;
    u32 rc = TARVEX_ENOMEM;
    if (w.lock && w.event) {
        tarvex_query q = add_query(job);
        rc = request_submit(job->client, &q, add_sync_done, &w, REQUEST_KIND_AUTO);
    }
    if (rc == 0) {
        os_lock_enter(w.lock);
        while (!w.done) {
            os_lock_leave(w.lock);
            os_event_wait(w.event, OS_WAIT_INFINITE);
            os_lock_enter(w.lock);
        }
        os_lock_leave(w.lock);
        if (!w.resp) {
            rc = TARVEX_ENOMEM;
        } else if (w.resp->status != 0) {
            rc = w.resp->status;
            response_free(w.resp);
        } else {
            *out = w.resp;
        }
    }
    os_event_destroy(w.event);
    os_lock_destroy(w.lock);
    free(job->buffer);
    job->buffer = NULL;
    return rc;
}
