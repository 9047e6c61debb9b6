// Delivery of stage events and the end of a job.
#include "upload/upload_events.h"

#include "foundation/public_types.h"
#include "tarvex.h"
#include "upload/upload_job.h"
#include "upload/upload_stats.h"

u32 upload_event_send(upload_job* job, u32 stage, u32 status, u64 value, const char* text) {
    if (!job->callback) return 0;
    upload_event ev;
    ev.stage = stage;
    ev.status = status;
    ev.value = value;
    ev.text = text;
    u32 answer = job->callback(&ev, job->callback_ctx);
    if (answer == 0 && status == 0) return 0;
    job->callback = NULL;
    return answer != 0 ? (u32)TARVEX_ECANCELED : 0u;
}

void upload_event_file_uid(upload_job* job, const char* file_uid) {
    if (!job->callback) return;
    upload_event ev;
    ev.stage = TARVEX_UPLOAD_STAGE_FILE_UID;
    ev.status = 0;
    ev.value = job->bytes_sent;
    ev.text = file_uid;
    if (job->callback(&ev, job->callback_ctx) != 0) job->callback = NULL;
}

void upload_job_finish(upload_job* job, u32 stage, u32 status, const char* text) {
    if (stage != TARVEX_UPLOAD_STAGE_DONE && status == 0) status = TARVEX_ECANCELED;
    (void)upload_event_send(job, stage, status, job->bytes_sent, text);
    upload_stats_final(job, status);
    upload_job_free(job);
}
