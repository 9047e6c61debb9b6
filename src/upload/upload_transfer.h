// The transfer: the raw POST of the data to the upload address, memory by
// reference, files in 16 KiB chunks from the connection's body provider,
// through the private copy of the current configuration's proxy record and
// identity headers. Asynchronous transfers run on the upload thread under
// the process's manager; a synchronous one on a private manager's base on
// the caller's thread.
#ifndef TARVEX_UPLOAD_UPLOAD_TRANSFER_H
#define TARVEX_UPLOAD_UPLOAD_TRANSFER_H

#include "platform/platform.h"

struct http_conn;
struct upload_job;
struct upload_manager;

// Frees a transfer's connection without calling back, after letting go of
// what its socket buffer still holds of the job's data. NULL is ignored.
void upload_conn_free(http_conn* c);

// The job's configuration: a copy of current_config's proxy record and
// identity headers. 0; 107 without a current configuration; 12 without
// memory.
u32 upload_job_config(upload_job* job);
// 1 when the job's configuration sends through a proxy.
int upload_config_uses_proxy(const upload_job* job);

// Asynchronous start for the manager's current job: the connection made,
// the stage-1 event, the send. 0; 12; 125 (the callback cancelled); the
// send's failure. On failure the caller ends the job at stage 1.
u32 upload_transfer_start(upload_manager* m);

// The whole synchronous transfer after an accepted registration, with its
// events on the caller's thread: 0 when the upload succeeded, else the code
// that ended it (without event: 12 for the configuration or the private
// manager; after the stage-1 event: a resolution failure or 125; after the
// stage-3 event: the set-up's, the send's or the exchange's code).
u32 upload_sync_transfer(upload_job* job);

#endif
