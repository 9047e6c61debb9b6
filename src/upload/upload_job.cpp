// Creation and release of upload jobs.
#include "upload/upload_job.h"

#include <stdlib.h>
#include <string.h>

#include "config/server_config.h"
#include "engine/client.h"

upload_job* upload_job_new(client_ctx* client) {
    upload_job* job = (upload_job*)calloc(1, sizeof *job);
    if (!job) return NULL;
    list_init(&job->links);
    list_init(&job->answer_cmd.links);
    job->answer_cmd.embedded = 1;
    job->target.addr.family = IPV4_FAMILY_INET;
    job->target.addr.addr = IPV4_ADDR_UNRESOLVED;
    job->target.http_port = ENDPOINT_DEFAULT_HTTP_PORT;
    job->target.https_port = ENDPOINT_DEFAULT_HTTPS_PORT;
    job->body.refs = 2;
    job->request.content_type = REQUEST_CONTENT_OCTETS;
    job->client = client;

    os_lock_enter(client->lock);
    job->request.time_budget_ms = client->upload_timeout_ms;
    if (client->flags & CLIENT_UPLOADS_OWN_DATA) job->flags |= UPLOAD_JOB_OWNS_DATA;
    if (client->flags & CLIENT_TLS) job->flags |= UPLOAD_JOB_TLS_STATS;
    client->uploads_pending++;
    job->release_cb = client->release_cb;
    job->release_ctx = client->release_ctx;
    os_lock_leave(client->lock);
    return job;
}

void upload_client_count_drop(client_ctx* client) {
    os_lock_enter(client->lock);
    if (client->uploads_pending > 0) {
        client->uploads_pending--;
        if (client->uploads_pending == 0 && (client->flags & CLIENT_WAIT_FOR_UPLOADS) &&
            client->drain_event)
            os_event_set(client->drain_event);
    }
    os_lock_leave(client->lock);
}

// An owned file is deleted only while its name still leads to the file
// that was hashed: a file put under the same name since is not the job's.
// The name itself is removed: a link that led to the hashed file goes, the
// file it named stays.
static void upload_file_delete(upload_job* job) {
    if (!(job->flags & UPLOAD_JOB_HAS_IDENTITY)) return;
    os_file_identity now;
    if (!os_file_path_identity(job->path, &now)) return;
    if (now.volume != job->file_identity.volume || now.index != job->file_identity.index) return;
    (void)os_file_delete(job->path);
}

void upload_job_free(upload_job* job) {
    if (!job) return;
    if (job->client) upload_client_count_drop(job->client);
    if (job->kind == UPLOAD_KIND_FILE) {
        os_file_close(job->file);
        job->file = NULL;
        if ((job->flags & UPLOAD_JOB_OWNS_DATA) && job->path) upload_file_delete(job);
        free(job->path);
    } else if ((job->flags & UPLOAD_JOB_OWNS_DATA) && job->release_cb) {
        job->release_cb(job->data, job->release_ctx);
    }
    free(job->buffer);
    free(job->target.host);
    free(job->request.path);
    if (job->config) server_config_unref(job->config);
    free(job);
}
