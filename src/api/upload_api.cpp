// The four upload exports: the argument checks, the preparation on the
// caller's thread, then the upload thread or the caller's thread.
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

static void job_callback_set(upload_job* job, tarvex_upload_callback callback, void* ctx) {
    job->callback = callback;
    job->callback_ctx = ctx;
}

extern "C" {

TARVEX_API int TARVEX_CALL tarvex_file_upload_async(tarvex_client* client,
                                                    const tarvex_upload_file_desc* desc,
                                                    tarvex_upload_callback callback, void* ctx) {
    if (!client || !file_desc_ok(desc)) return TARVEX_EINVAL;
    if (!library_attached()) return TARVEX_ENOMEM;
    if (upload_global_manager_get() != 0) return TARVEX_ENOMEM;
    upload_job* job = NULL;
    u32 rc = upload_prepare_file(client, desc, &job);
    if (rc != 0) return (int)rc;
    job_callback_set(job, callback, ctx);
    return (int)upload_async_submit(job);
}

TARVEX_API int TARVEX_CALL tarvex_mem_upload_async(tarvex_client* client,
                                                   const tarvex_upload_mem_desc* desc,
                                                   tarvex_upload_callback callback, void* ctx) {
    if (!client || !mem_desc_ok(desc)) return TARVEX_EINVAL;
    if (!library_attached()) return TARVEX_ENOMEM;
    if (upload_global_manager_get() != 0) return TARVEX_ENOMEM;
    upload_job* job = NULL;
    u32 rc = upload_prepare_mem(client, desc, &job);
    if (rc != 0) return (int)rc;
    job_callback_set(job, callback, ctx);
    return (int)upload_async_submit(job);
}

TARVEX_API int TARVEX_CALL tarvex_file_upload(tarvex_client* client,
                                              const tarvex_upload_file_desc* desc,
                                              tarvex_upload_callback callback, void* ctx) {
    if (!client || !file_desc_ok(desc)) return TARVEX_EINVAL;
    if (!library_attached()) return TARVEX_ENOMEM;
    upload_job* job = NULL;
    u32 rc = upload_prepare_file(client, desc, &job);
    if (rc != 0) return (int)rc;
    job_callback_set(job, callback, ctx);
    return (int)upload_sync_run(job);
}

TARVEX_API int TARVEX_CALL tarvex_mem_upload(tarvex_client* client,
                                             const tarvex_upload_mem_desc* desc,
                                             tarvex_upload_callback callback, void* ctx) {
    if (!client || !mem_desc_ok(desc)) return TARVEX_EINVAL;
    if (!library_attached()) return TARVEX_ENOMEM;
    upload_job* job = NULL;
    u32 rc = upload_prepare_mem(client, desc, &job);
    if (rc != 0) return (int)rc;
    job_callback_set(job, callback, ctx);
    return (int)upload_sync_run(job);
}

}  // extern "C"
