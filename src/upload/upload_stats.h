// The process's upload counters: one block for uploads counted as plain,
// one for uploads counted as TLS. Every change and the snapshot take
// global_lock.
#ifndef TARVEX_UPLOAD_UPLOAD_STATS_H
#define TARVEX_UPLOAD_UPLOAD_STATS_H

#include "platform/platform.h"

struct upload_job;

struct upload_stats {
    u32 Uploaded;       // ended with status 0
    u32 InProgress;     // taken up, not ended
    u32 Queued;         // waiting in the upload manager's queue
    u32 Failed;         // ended with a status other than 0 and 1002
    u32 NoSSLFailed;    // ended with 1002
    u64 UploadedBytes;  // total sizes of the uploads counted in Uploaded
    u64 UploadedIn;     // their transfer times in ms
};

// The job waits in the queue: Queued +1.
void upload_stats_queued(upload_job* job);
// The job is taken up: InProgress +1 (Queued -1 when it was queued), and
// the job's in-progress flag set.
void upload_stats_started(upload_job* job, u32 was_queued);
// A queued job leaves the queue without being taken up: Queued -1.
void upload_stats_unqueued(upload_job* job);
// An "http" address accepted for a job counted in the TLS block: its
// in-progress count moves to the plain block, where it stays.
void upload_stats_to_plain(upload_job* job);
// The end of a job with its final status.
void upload_stats_final(upload_job* job, u32 status);
// Copies both blocks, then resets Uploaded, Failed, UploadedBytes and
// UploadedIn of both.
void upload_stats_snapshot_reset(upload_stats* plain_out, upload_stats* tls_out);

#endif
