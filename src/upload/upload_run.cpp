// Asynchronous submission and the whole synchronous upload.
#include "upload/upload_run.h"

#include <stdlib.h>

#include "tarvex.h"
#include "transport/response.h"
#include "upload/upload_events.h"
#include "upload/upload_job.h"
#include "upload/upload_manager.h"
#include "upload/upload_registration.h"
#include "upload/upload_stats.h"
#include "upload/upload_target.h"
#include "upload/upload_transfer.h"

u32 upload_async_submit(upload_job* job) {
    u32 rc = upload_submit(job);
    if (rc != 0) {
        job->flags &= ~(u32)UPLOAD_JOB_OWNS_DATA;
        upload_job_free(job);
    }
    return rc;
}

// The registration's answer and the transfer: 0 or the code.
static u32 sync_course(upload_job* job) {
    response* resp = NULL;
    u32 rc = upload_add_call_sync(job, &resp);
    if (rc != 0) return rc;
    char* message = NULL;
    rc = upload_add_answer_parse(job, resp, &message);
    response_free(resp);
    u32 answer = upload_event_send(job, TARVEX_UPLOAD_STAGE_REGISTERED, rc, 0, message);
    free(message);
    if (rc != 0) return rc;
    if (answer != 0) return TARVEX_ECANCELED;
    return upload_sync_transfer(job);
}

u32 upload_sync_run(upload_job* job) {
    upload_stats_started(job, 0);
    u32 rc = sync_course(job);
    upload_stats_final(job, rc);
    upload_job_free(job);
    return rc;
}
