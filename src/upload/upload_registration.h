// The registration call: the "add" query on "veldrane/manager" with the
// job's body, through the request engine on the job's client.
#ifndef TARVEX_UPLOAD_UPLOAD_REGISTRATION_H
#define TARVEX_UPLOAD_UPLOAD_REGISTRATION_H

#include "foundation/public_types.h"
#include "platform/platform.h"

struct upload_job;

// Asynchronous: submitted as JSON, answered on the I/O loop, whose
// completion only hands the response to the job's manager. 0, or the
// code with which the submission failed.
u32 upload_add_call_start(upload_job* job);
// Synchronous, on the caller's thread, as a synchronous ask: 0 with *out,
// whose status is 0; otherwise the query's failure and no response. The
// body is freed when the call returns.
u32 upload_add_call_sync(upload_job* job, response** out);

#endif
