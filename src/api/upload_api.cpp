// The four upload exports: the argument checks, the preparation on the
// caller's thread, then the upload thread or the caller's thread.
#include "engine/client.h"
#include "foundation/public_types.h"
#include "runtime/runtime.h"
#include "tarvex.h"
#include "upload/upload_job.h"
#include "upload/upload_manager.h"
#include "upload/upload_prepare.h"
#include "upload/upload_run.h"

static int file_desc_ok(const tarvex_upload_file_desc* desc) {
    return desc && desc->path && *desc->path && desc->service && *desc->service;
}

static int mem_desc_ok(const tarvex_upload_mem_desc* desc) {
    return desc && desc->data && desc->size != 0 && desc->service && *desc->service;
}

// The checks every upload export makes first: 22 for a bad argument, 12
// without the process state or, for an asynchronous upload, without the
// upload manager; 35 for a synchronous one on one of the library's own
// threads (a callback), whose wait could block the thread it needs.
static u32 upload_entry_check(tarvex_client* client, int desc_ok, int async) {
    if (!client || !desc_ok) return TARVEX_EINVAL;
    if (!library_attached()) return TARVEX_ENOMEM;
    if (!async && os_thread_is_own()) return TARVEX_EDEADLK;
    if (async && upload_global_manager_get() != 0) return TARVEX_ENOMEM;
    return TARVEX_OK;
}

// A prepared job gets the host's callback and is queued or run at once.
// The whole call runs inside a call on the client (client_call_enter), so
// that a tarvex_uninit meanwhile frees nothing the job still uses.
static int upload_begin(u32 prepared, upload_job* job, tarvex_upload_callback callback, void* ctx,
                        int async) {
    if (prepared != 0) return (int)prepared;
    job->callback = callback;
    job->callback_ctx = ctx;
    return (int)(async ? upload_async_submit(job) : upload_sync_run(job));
}

extern "C" {

TARVEX_API int TARVEX_CALL tarvex_file_upload_async(tarvex_client* client,
                                                    const tarvex_upload_file_desc* desc,
                                                    tarvex_upload_callback callback, void* ctx) {
    u32 rc = upload_entry_check(client, file_desc_ok(desc), 1);
    if (rc != 0) return (int)rc;
    client_call call;
    if (client_call_enter(client, &call) != 0) return TARVEX_ECANCELED;
    call.upload = 1;
    upload_job* job = NULL;
    rc = upload_prepare_file(client, desc, &job);
    int result = upload_begin(rc, job, callback, ctx, 1);
    client_call_leave(&call);
    return result;
}

TARVEX_API int TARVEX_CALL tarvex_mem_upload_async(tarvex_client* client,
                                                   const tarvex_upload_mem_desc* desc,
                                                   tarvex_upload_callback callback, void* ctx) {
    u32 rc = upload_entry_check(client, mem_desc_ok(desc), 1);
    if (rc != 0) return (int)rc;
    client_call call;
    if (client_call_enter(client, &call) != 0) return TARVEX_ECANCELED;
    call.upload = 1;
    upload_job* job = NULL;
    rc = upload_prepare_mem(client, desc, &job);
    int result = upload_begin(rc, job, callback, ctx, 1);
    client_call_leave(&call);
    return result;
}

TARVEX_API int TARVEX_CALL tarvex_file_upload(tarvex_client* client,
                                              const tarvex_upload_file_desc* desc,
                                              tarvex_upload_callback callback, void* ctx) {
    u32 rc = upload_entry_check(client, file_desc_ok(desc), 0);
    if (rc != 0) return (int)rc;
    client_call call;
    if (client_call_enter(client, &call) != 0) return TARVEX_ECANCELED;
    call.upload = 1;
    upload_job* job = NULL;
    rc = upload_prepare_file(client, desc, &job);
    int result = upload_begin(rc, job, callback, ctx, 0);
    client_call_leave(&call);
    return result;
}

TARVEX_API int TARVEX_CALL tarvex_mem_upload(tarvex_client* client,
                                             const tarvex_upload_mem_desc* desc,
                                             tarvex_upload_callback callback, void* ctx) {
    u32 rc = upload_entry_check(client, mem_desc_ok(desc), 0);
    if (rc != 0) return (int)rc;
    client_call call;
    if (client_call_enter(client, &call) != 0) return TARVEX_ECANCELED;
    call.upload = 1;
    upload_job* job = NULL;
    rc = upload_prepare_mem(client, desc, &job);
    int result = upload_begin(rc, job, callback, ctx, 0);
    client_call_leave(&call);
    return result;
}

}  // extern "C"
