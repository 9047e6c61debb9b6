// The two upload counter blocks, changed under global_lock.
#include "upload/upload_stats.h"

#include <string.h>

#include "config/global_lock.h"
#include "upload/upload_job.h"

static upload_stats plain_block;
static upload_stats tls_block;

static upload_stats* block_of(const upload_job* job) {
    return (job->flags & UPLOAD_JOB_TLS_STATS) ? &tls_block : &plain_block;
}

// Counts never go below 0, whatever order the steps came in.
static void count_down(u32* count) {
    if (*count > 0) (*count)--;
}

void upload_stats_queued(upload_job* job) {
    os_lock_enter(global_lock);
    block_of(job)->Queued++;
    os_lock_leave(global_lock);
}

void upload_stats_started(upload_job* job, u32 was_queued) {
    os_lock_enter(global_lock);
    upload_stats* b = block_of(job);
    if (was_queued) count_down(&b->Queued);
    b->InProgress++;
    job->flags |= UPLOAD_JOB_IN_PROGRESS;
    os_lock_leave(global_lock);
}

void upload_stats_unqueued(upload_job* job) {
    os_lock_enter(global_lock);
    count_down(&block_of(job)->Queued);
    os_lock_leave(global_lock);
}

void upload_stats_to_plain(upload_job* job) {
    os_lock_enter(global_lock);
    if (job->flags & UPLOAD_JOB_TLS_STATS) {
        if (job->flags & UPLOAD_JOB_IN_PROGRESS) {
            count_down(&tls_block.InProgress);
            plain_block.InProgress++;
        }
        job->flags &= ~(u32)UPLOAD_JOB_TLS_STATS;
    }
    os_lock_leave(global_lock);
}

void upload_stats_final(upload_job* job, u32 status) {
    os_lock_enter(global_lock);
    upload_stats* b = block_of(job);
    if (job->flags & UPLOAD_JOB_IN_PROGRESS) count_down(&b->InProgress);
    if (status == 0) {
        b->Uploaded++;
        b->UploadedBytes += job->total_size;
        b->UploadedIn += job->elapsed_ms;
    } else if (status == 1002) {
        b->NoSSLFailed++;
    } else {
        b->Failed++;
    }
    job->flags &= ~(u32)UPLOAD_JOB_IN_PROGRESS;
    os_lock_leave(global_lock);
}

static void interval_reset(upload_stats* b) {
    b->Uploaded = 0;
    b->Failed = 0;
    b->UploadedBytes = 0;
    b->UploadedIn = 0;
}

void upload_stats_snapshot_reset(upload_stats* plain_out, upload_stats* tls_out) {
    os_lock_enter(global_lock);
    if (plain_out) *plain_out = plain_block;
    if (tls_out) *tls_out = tls_block;
    interval_reset(&plain_block);
    interval_reset(&tls_block);
    os_lock_leave(global_lock);
}
