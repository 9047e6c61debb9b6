// Set-up, start, body provider, rewind and completion of upload transfers.
#include "upload/upload_transfer.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <stdlib.h>

#include "config/global_lock.h"
#include "config/server_config.h"
#include "config/server_config_copy.h"
#include "foundation/file_io.h"
#include "platform/platform.h"
#include "proxy/proxy_auth.h"
#include "runtime/runtime.h"
#include "tarvex.h"
#include "transport/http_conn.h"
#include "transport/resolver.h"
#include "transport/response.h"
#include "upload/upload_events.h"
#include "upload/upload_job.h"
#include "upload/upload_manager.h"
#include "upload/upload_target.h"

u32 upload_job_config(upload_job* job) {
    os_lock_enter(global_lock);
    int configured = current_config != NULL;
    server_config* copy = configured ? server_config_proxy_copy(current_config) : NULL;
    os_lock_leave(global_lock);
    // A client's fixed server alone is no service configuration: the code
    // says so, as for a query without one, rather than "out of memory".
    if (!configured) return TARVEX_ENOTCONN;
    if (!copy) return TARVEX_ENOMEM;
    if (job->config) server_config_unref(job->config);
    job->config = copy;
    return 0;
}

int upload_config_uses_proxy(const upload_job* job) {
    return job->config && job->config->proxy.addr.addr != IPV4_ADDR_UNRESOLVED;
}

void upload_conn_free(http_conn* c) {
    if (!c) return;
    c->on_done = NULL;
    c->body_provider = NULL;
    c->rewind = NULL;
    // A socket buffer freed inside one of its own callbacks lives on until
    // the callback returns; what it still holds of the job's body and chunk
    // buffer is let go now, while the job is alive.
    if (c->bev) {
        struct evbuffer* out = bufferevent_get_output(c->bev);
        evbuffer_drain(out, evbuffer_get_length(out));
    }
    http_conn_free(c);
}

// Opens the file for the transfer with its chunk buffer: 0, 2 or 12. The
// name is opened without blocking and must still lead to the regular file
// that was hashed: a file renamed, linked or swapped in under the name since
// the preparation is not sent in its place.
static u32 upload_file_open(upload_job* job) {
    if (!(job->flags & UPLOAD_JOB_HAS_IDENTITY)) return TARVEX_ENOENT;
    os_file* f = os_file_open_existing(job->path, OS_FILE_READ, UPLOAD_FILE_SHARE);
    if (!f) return TARVEX_ENOENT;
    os_file_identity now;
    if (!os_file_handle_identity(f, &now) || now.volume != job->file_identity.volume ||
        now.index != job->file_identity.index) {
        os_file_close(f);
        return TARVEX_ENOENT;
    }
    char* buf = (char*)malloc(UPLOAD_CHUNK_SIZE);
    if (!buf) {
        os_file_close(f);
        return TARVEX_ENOMEM;
    }
    job->file = f;
    job->flags &= ~(u32)UPLOAD_JOB_FILE_ENDED;
    free(job->buffer);
    job->buffer = buf;
    return 0;
}

// The next chunk, at most what remains of the recorded size, added to the
// output by reference: the buffer is refilled only after the output has
// drained. 0, 5 (the read failed), 10011 (nothing read) or 12.
static u32 upload_file_chunk_send(http_conn* c, upload_job* job) {
    u64 left = job->total_size - job->bytes_sent;
    u32 want = left < UPLOAD_CHUNK_SIZE ? (u32)left : (u32)UPLOAD_CHUNK_SIZE;
    u32 n = 0;
    if (!os_file_read(job->file, job->buffer, want, &n)) return TARVEX_EIO;
    if (n == 0) return TARVEX_EREAD;
    if (n < want) job->flags |= UPLOAD_JOB_FILE_ENDED;
    if (evbuffer_add_reference(bufferevent_get_output(c->bev), job->buffer, n, NULL, NULL) != 0)
        return TARVEX_ENOMEM;
    job->bytes_sent += n;
    return 0;
}

static void upload_body_provide(http_conn* c) {
    upload_manager* m = (upload_manager*)c->context;
    upload_job* job = m->current;
    if (!job || job->bytes_sent >= job->total_size) return;
    // The body waits while the proxy authentication runs a handshake.
    if (job->bytes_sent == 0 && c->auth && proxy_auth_in_handshake(c->auth)) return;
    u32 status = 0;
    if (!job->file) status = upload_file_open(job);
    // A file that ends before its recorded size has changed since it was
    // hashed: the transfer fails at once instead of waiting for the
    // server's time-out.
    if (status == 0 && (job->flags & UPLOAD_JOB_FILE_ENDED)) status = TARVEX_EREAD;
    if (job->bytes_sent > 0 && status != TARVEX_EREAD) {
        u32 answer =
            upload_event_send(job, TARVEX_UPLOAD_STAGE_CHUNK, status, job->bytes_sent, NULL);
        if (answer != 0 && status == 0) status = TARVEX_ECANCELED;
    }
    if (status == 0) status = upload_file_chunk_send(c, job);
    if (status != 0 && c->on_done) c->on_done(c, status, NULL);
}

// Before a resend on a new socket: the file is read again from its first
// byte.
static void upload_conn_rewind(http_conn* c) {
    upload_manager* m = (upload_manager*)c->context;
    upload_job* job = m->current;
    if (!job) return;
    job->bytes_sent = 0;
    os_file_close(job->file);
    job->file = NULL;
    job->flags &= ~(u32)UPLOAD_JOB_FILE_ENDED;
    free(job->buffer);
    job->buffer = NULL;
}

// The connection of the manager's current job, not yet sent: 0 or 12.
static u32 upload_transfer_setup(upload_manager* m) {
    upload_job* job = m->current;
    u32 flags = (job->request.flags & UPLOAD_REQUEST_HTTPS) ? (u32)HTTP_CONN_TLS : 0u;
    http_conn* c = NULL;
    if (http_conn_new(&c) != 0) return TARVEX_ENOMEM;
    c->request = &job->request;
    c->context = m;
    c->on_done = NULL;
    job->body.len = (u32)job->total_size;
    if (job->kind == UPLOAD_KIND_MEMORY) {
        job->body.data = (u8*)job->data;
    } else {
        job->body.data = NULL;
        flags |= HTTP_CONN_STREAMED_BODY;
        c->body_provider = upload_body_provide;
        c->rewind = upload_conn_rewind;
    }
    job->request.body = &job->body;
    http_conn_init(c, &job->target, job->config, flags);
    m->conn = c;
    return 0;
}

// Reads the answer: the stage-4 event for a file identifier, and the
// status text for the stage-3 event (the caller frees it).
static char* upload_answer_take(upload_job* job, response* resp) {
    if (!resp) return NULL;
    char* status_text = NULL;
    char* file_uid = NULL;
    upload_answer_parse(resp, &status_text, &file_uid);
    response_free(resp);
    if (file_uid) {
        upload_event_file_uid(job, file_uid);
        free(file_uid);
    }
    return status_text;
}

static void upload_transfer_done(http_conn* c, u32 status, response* resp) {
    upload_manager* m = (upload_manager*)c->context;
    upload_job* job = m->current;
    char* text = job ? upload_answer_take(job, resp) : NULL;
    if (!job) response_free(resp);
    if (job) job->elapsed_ms = http_conn_elapsed_ms(c);
    upload_manager_job_done(m, TARVEX_UPLOAD_STAGE_DONE, status, text);
    free(text);
}

u32 upload_transfer_start(upload_manager* m) {
    u32 rc = upload_transfer_setup(m);
    if (rc != 0) return rc;
    m->conn->on_done = upload_transfer_done;
    rc = upload_event_send(m->current, TARVEX_UPLOAD_STAGE_TRANSFER, 0, 0, NULL);
    if (rc == 0) rc = http_conn_send(m->conn, m->base);
    // The caller ends the job at stage 1, which closes the connection.
    return rc;
}

static void upload_sync_transfer_done(http_conn* c, u32 status, response* resp) {
    upload_manager* m = (upload_manager*)c->context;
    upload_job* job = m->current;
    job->elapsed_ms = http_conn_elapsed_ms(c);
    upload_conn_free(c);
    m->conn = NULL;
    m->current = NULL;
    m->sync_status = status;
    char* text = upload_answer_take(job, resp);
    (void)upload_event_send(job, TARVEX_UPLOAD_STAGE_DONE, status, job->bytes_sent, text);
    free(text);
    event_base_loopexit(m->base, NULL);
}

// The private manager goes without ending the job, which stays with the
// caller.
static void sync_manager_release(upload_manager* m) {
    upload_conn_free(m->conn);
    m->conn = NULL;
    m->current = NULL;
    upload_manager_destroy(m);
}

u32 upload_sync_transfer(upload_job* job) {
    u32 rc = upload_job_config(job);
    if (rc != 0) {
        // The upload ends before its transfer, as an asynchronous one does.
        (void)upload_event_send(job, TARVEX_UPLOAD_STAGE_TRANSFER, rc, 0, NULL);
        return rc;
    }
    upload_manager* m = upload_manager_new(0);
    if (!m) return TARVEX_ENOMEM;
    m->current = job;

    if (job->target.addr.addr == IPV4_ADDR_UNRESOLVED && !upload_config_uses_proxy(job)) {
        resolver* r = resolver_new(m->base);
        if (!r) {
            rc = TARVEX_ENOMEM;
        } else {
            u32 address = IPV4_ADDR_UNRESOLVED;
            rc = resolver_lookup(r, job->target.host, &address);
            if (rc == 0) job->target.addr.addr = address;
            resolver_free(r);
        }
    }
    u32 answer = upload_event_send(job, TARVEX_UPLOAD_STAGE_TRANSFER, rc, 0, NULL);
    if (rc == 0 && answer != 0) rc = TARVEX_ECANCELED;
    if (rc != 0) {
        sync_manager_release(m);
        return rc;
    }

    // The transfer writes to its socket on the host's thread, through the
    // event library and the TLS library: a peer that resets the connection
    // must give a write error there, never SIGPIPE.
    os_sigpipe_guard guard;
    os_sigpipe_guard_enter(&guard);
    rc = upload_transfer_setup(m);
    if (rc == 0) {
        m->conn->on_done = upload_sync_transfer_done;
        m->sync_status = TARVEX_ENOMEM;
        rc = http_conn_send(m->conn, m->base);
    }
    if (rc != 0) {
        os_sigpipe_guard_leave(&guard);
        (void)upload_event_send(job, TARVEX_UPLOAD_STAGE_DONE, rc, job->bytes_sent, NULL);
        sync_manager_release(m);
        return rc;
    }
    event_base_dispatch(m->base);
    os_sigpipe_guard_leave(&guard);
    rc = m->sync_status;
    sync_manager_release(m);
    return rc;
}
