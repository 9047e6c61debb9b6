// The course of one prepared upload: handed to the upload thread, or run
// whole on the caller's thread.
#ifndef TARVEX_UPLOAD_UPLOAD_RUN_H
#define TARVEX_UPLOAD_UPLOAD_RUN_H

#include "platform/platform.h"

struct upload_job;

// Queues the job on the process's manager: 0; 125 (no manager any more) or
// 12, after which the job has been freed without touching the host's data.
u32 upload_async_submit(upload_job* job);

// The registration and the transfer on the caller's thread, the job counted
// in the statistics by the result and freed: 0 when the upload succeeded,
// else the code that ended it.
u32 upload_sync_run(upload_job* job);

#endif
