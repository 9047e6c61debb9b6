// The "add" call of asynchronous and synchronous uploads.
#include "upload/upload_registration.h"

#include <stdlib.h>
#include <string.h>

#include "engine/request.h"
#include "engine/request_engine.h"
#include "engine/sync_waiter.h"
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

u32 upload_add_call_sync(upload_job* job, response** out) {
    *out = NULL;
    sync_waiter w;
    u32 rc = sync_waiter_init(&w);
    if (rc == 0) {
        tarvex_query q = add_query(job);
        rc = request_submit(job->client, &q, sync_waiter_complete, &w, REQUEST_KIND_AUTO);
        if (rc == 0) rc = sync_waiter_wait(&w, out);
        sync_waiter_free(&w);
    }
    free(job->buffer);
    job->buffer = NULL;
    return rc;
}
