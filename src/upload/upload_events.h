// Stage events to the host's callback, and the end of a job.
#ifndef TARVEX_UPLOAD_UPLOAD_EVENTS_H
#define TARVEX_UPLOAD_UPLOAD_EVENTS_H

#include "platform/platform.h"

struct upload_job;

// One stage event: 0 to go on; 125 when the callback asked to cancel. After
// an event whose status is not 0, or an answer that is not 0, the job's
// callback is dropped. Without a callback: 0.
u32 upload_event_send(upload_job* job, u32 stage, u32 status, u64 value, const char* text);
// The stage-4 event with the file identifier; a non-zero answer drops the
// callback (no stage-3 event follows).
void upload_event_file_uid(upload_job* job, const char* file_uid);
// The job's last event (a status of 0 at a stage other than 3 becomes
// 125), its statistics and its release.
void upload_job_finish(upload_job* job, u32 stage, u32 status, const char* text);

#endif
