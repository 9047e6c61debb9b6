// The upload manager: its commands, its thread and loop, the queue of
// asynchronous jobs, the cancellation of a closing client's uploads and its
// destruction.
#include "upload/upload_manager.h"

#include <event2/event.h>
#include <stdlib.h>

#include "config/global_lock.h"
#include "engine/client.h"
#include "foundation/event_base_factory.h"
#include "runtime/event_mailbox.h"
#include "tarvex.h"
#include "tls/tls_state.h"
#include "transport/http_conn.h"
#include "transport/resolver.h"
#include "transport/response.h"
#include "upload/upload_events.h"
#include "upload/upload_job.h"
#include "upload/upload_registration.h"
#include "upload/upload_stats.h"
#include "upload/upload_target.h"
#include "upload/upload_transfer.h"

// The process's manager; under global_lock.
static upload_manager* global_upload_manager;

static void upload_manager_on_wake(evutil_socket_t fd, short what, void* arg);

static u32 upload_thread_main(void* arg) {
    upload_manager* m = (upload_manager*)arg;
    mailbox_loop(m->base, EVLOOP_NO_EXIT_ON_EMPTY);
    os_lock_enter(m->lock);
    m->flags &= ~(u32)UPLOAD_MANAGER_RUNNING;
    if (m->flags & UPLOAD_MANAGER_WAITING) os_event_set(m->stop_event);
    os_lock_leave(m->lock);
    // The transfers ran TLS on this thread.
    tls_thread_cleanup();
    return 0;
}

static void manager_parts_free(upload_manager* m) {
    if (m->wake_event) event_free(m->wake_event);
    if (m->base) {
        mailbox_detach(m->base);
        event_base_free(m->base);
    }
    os_event_destroy(m->stop_event);
    os_lock_destroy(m->lock);
    free(m);
}

upload_manager* upload_manager_new(u32 with_thread) {
    upload_manager* m = (upload_manager*)calloc(1, sizeof *m);
    if (!m) return NULL;
    list_init(&m->commands);
    list_init(&m->queue);
    m->lock = os_lock_create();
    m->stop_event = os_event_create();
    // Other threads reach the upload thread's base through its mailbox; a
    // private base is only ever touched by its own thread.
    m->base = with_thread ? mailbox_base_new() : loop_base_new();
    if (!m->lock || !m->stop_event || !m->base) {
        manager_parts_free(m);
        return NULL;
    }
    if (!with_thread) {
        m->flags |= UPLOAD_MANAGER_PRIVATE;
        return m;
    }
    // The wake event is added before the thread runs the base, while no
    // other thread knows it.
    m->wake_event = event_new(m->base, -1, EV_READ | EV_PERSIST, upload_manager_on_wake, m);
    if (!m->wake_event || event_add(m->wake_event, NULL) != 0) {
        manager_parts_free(m);
        return NULL;
    }
    m->flags |= UPLOAD_MANAGER_RUNNING;
    m->thread = os_thread_start(upload_thread_main, m, 0);
    if (!m->thread) {
        m->flags &= ~(u32)UPLOAD_MANAGER_RUNNING;
        manager_parts_free(m);
        return NULL;
    }
    return m;
}

static void cmd_append(upload_manager* m, upload_cmd* cmd) {
    os_lock_enter(m->lock);
    list_add_tail(&m->commands, &cmd->links);
    os_lock_leave(m->lock);
    if (m->wake_event) (void)mailbox_post_activate(m->wake_event, EV_READ);
}

u32 upload_cmd_post(upload_manager* m, u32 type, void* payload) {
    upload_cmd* cmd = (upload_cmd*)calloc(1, sizeof *cmd);
    if (!cmd) return TARVEX_ENOMEM;
    list_init(&cmd->links);
    cmd->type = type;
    cmd->payload = payload;
    cmd_append(m, cmd);
    return 0;
}

void upload_manager_answer_post(upload_job* job, response* resp) {
    upload_cmd* cmd = &job->answer_cmd;
    cmd->type = UPLOAD_CMD_ADD_ANSWER;
    cmd->payload = resp;
    cmd_append(job->manager, cmd);
}

static void cmd_free(upload_cmd* cmd) {
    if (!cmd->embedded) free(cmd);
}

// The current transfer's connection goes without calling back.
static void manager_conn_close(upload_manager* m) {
    upload_conn_free(m->conn);
    m->conn = NULL;
}

void upload_manager_job_done(upload_manager* m, u32 stage, u32 status, const char* text) {
    manager_conn_close(m);
    upload_job* job = m->current;
    m->current = NULL;
    if (job) upload_job_finish(job, stage, status, text);
    if (m->wake_event) (void)mailbox_post_activate(m->wake_event, EV_READ);
}

// Starts the job's registration as the current job; a start that fails
// ends the job at stage 0 with its code. 0 when the call is out.
static u32 manager_job_begin(upload_manager* m, upload_job* job) {
    m->current = job;
    job->manager = m;
    u32 rc = upload_add_call_start(job);
    if (rc != 0) {
        m->current = NULL;
        upload_job_finish(job, TARVEX_UPLOAD_STAGE_REGISTERED, rc, NULL);
    }
    return rc;
}

static void manager_submit(upload_manager* m, upload_job* job) {
    if (m->current) {
        list_add_tail(&m->queue, &job->links);
        upload_stats_queued(job);
        return;
    }
    upload_stats_started(job, 0);
    (void)manager_job_begin(m, job);
}

static void manager_next(upload_manager* m) {
    list_link* node;
    while (!m->current && (node = list_pop_front(&m->queue)) != NULL) {
        upload_job* job = list_entry(node, upload_job, links);
        upload_stats_started(job, 1);
        if (manager_job_begin(m, job) == 0) return;
    }
}

// 1 when the current job was cancelled while its answer was out; the mark
// is taken back.
static int manager_cancel_take(upload_manager* m) {
    os_lock_enter(m->lock);
    int cancelled = (m->flags & UPLOAD_MANAGER_CANCELLED) != 0;
    m->flags &= ~(u32)UPLOAD_MANAGER_CANCELLED;
    os_lock_leave(m->lock);
    return cancelled;
}

static void upload_dns_done(u32* addresses, void* arg);

// The step after an accepted registration: the configuration copy, then
// the name resolution or the transfer. 0 when one of them is under way.
static u32 manager_after_answer(upload_manager* m, upload_job* job) {
    u32 rc = upload_job_config(job);
    if (rc != 0) return rc;
    if (job->target.addr.addr != IPV4_ADDR_UNRESOLVED || upload_config_uses_proxy(job))
        return upload_transfer_start(m);
    struct resolver* r = resolver_new(m->base);
    if (r) {
        resolver_free(m->resolver);
        m->resolver = r;
    }
    if (!m->resolver) return TARVEX_ENOMEM;
    return resolver_start(m->resolver, job->target.host, upload_dns_done, m);
}

static void manager_add_answer(upload_manager* m, response* resp) {
    upload_job* job = m->current;
    if (!job) {
        response_free(resp);
        return;
    }
    u32 rc = 0;
    int cancelled = manager_cancel_take(m);
    free(job->buffer);
    job->buffer = NULL;
    char* message = NULL;
    if (cancelled) {
        rc = TARVEX_ECANCELED;
    } else if (!resp) {
        rc = TARVEX_ENOMEM;
    } else if (resp->status != 0) {
        rc = resp->status;
    } else {
        rc = upload_add_answer_parse(job, resp, &message);
    }
    response_free(resp);
    if (rc != 0) {
        // The registration's failure is the job's last event.
        m->current = NULL;
        upload_job_finish(job, TARVEX_UPLOAD_STAGE_REGISTERED, rc, message);
        free(message);
        if (m->wake_event) (void)mailbox_post_activate(m->wake_event, EV_READ);
        return;
    }
    rc = upload_event_send(job, TARVEX_UPLOAD_STAGE_REGISTERED, 0, 0, NULL);
    free(message);
    if (rc == 0) rc = manager_after_answer(m, job);
    if (rc != 0) upload_manager_job_done(m, TARVEX_UPLOAD_STAGE_TRANSFER, rc, NULL);
}

static void upload_dns_done(u32* addresses, void* arg) {
    upload_manager* m = (upload_manager*)arg;
    upload_job* job = m->current;
    if (!job) return;
    u32 rc;
    if (manager_cancel_take(m)) {
        rc = TARVEX_ECANCELED;
    } else if (!addresses || addresses[0] == IPV4_ADDR_UNRESOLVED) {
        rc = TARVEX_ENONAME;
    } else {
        job->target.addr.addr = addresses[0];
        rc = upload_transfer_start(m);
    }
    if (rc != 0) upload_manager_job_done(m, TARVEX_UPLOAD_STAGE_TRANSFER, rc, NULL);
}

static void manager_cancel_client(upload_manager* m, client_ctx* client) {
    list_link* node = m->queue.next;
    while (node != &m->queue) {
        list_link* next = node->next;
        upload_job* job = list_entry(node, upload_job, links);
        if (job->client == client) {
            list_del_init(node);
            upload_stats_unqueued(job);
            upload_job_finish(job, TARVEX_UPLOAD_STAGE_TRANSFER, TARVEX_ECANCELED, NULL);
        }
        node = next;
    }
    upload_job* job = m->current;
    if (job && job->client == client) {
        if (m->conn) {
            upload_manager_job_done(m, TARVEX_UPLOAD_STAGE_DONE, TARVEX_ECANCELED, NULL);
        } else {
            // Its registration answer or its address is still out: it ends
            // when that arrives, without its client.
            os_lock_enter(m->lock);
            m->flags |= UPLOAD_MANAGER_CANCELLED;
            os_lock_leave(m->lock);
            upload_client_count_drop(client);
            job->client = NULL;
        }
    }
    while (client_stop_signal(client) != 0) os_sleep_ms(10);
}

static void manager_handle(upload_manager* m, upload_cmd* cmd) {
    switch (cmd->type) {
    case UPLOAD_CMD_SUBMIT: manager_submit(m, (upload_job*)cmd->payload); break;
    case UPLOAD_CMD_ADD_ANSWER: manager_add_answer(m, (response*)cmd->payload); break;
    case UPLOAD_CMD_CANCEL_CLIENT: manager_cancel_client(m, (client_ctx*)cmd->payload); break;
    case UPLOAD_CMD_STOP: event_base_loopexit(m->base, NULL); break;
    default: break;
    }
}

static void upload_manager_on_wake(evutil_socket_t fd, short what, void* arg) {
    (void)fd;
    (void)what;
    upload_manager* m = (upload_manager*)arg;
    for (;;) {
        os_lock_enter(m->lock);
        list_link* node = list_pop_front(&m->commands);
        os_lock_leave(m->lock);
        if (!node) break;
        upload_cmd* cmd = list_entry(node, upload_cmd, links);
        // An embedded command belongs to its job, which the handling may
        // free: it is done with before.
        u32 type = cmd->type;
        void* payload = cmd->payload;
        cmd_free(cmd);
        upload_cmd copy;
        copy.type = type;
        copy.payload = payload;
        manager_handle(m, &copy);
    }
    manager_next(m);
}

static void manager_wait_stopped(upload_manager* m) {
    os_lock_enter(m->lock);
    m->flags |= UPLOAD_MANAGER_WAITING;
    while (m->flags & UPLOAD_MANAGER_RUNNING) {
        os_lock_leave(m->lock);
        os_event_wait(m->stop_event, OS_WAIT_INFINITE);
        os_lock_enter(m->lock);
    }
    if (!(m->flags & UPLOAD_MANAGER_PRIVATE) && m->thread) {
        os_thread_join(m->thread);
        m->thread = NULL;
    }
    m->flags &= ~(u32)UPLOAD_MANAGER_WAITING;
    os_lock_leave(m->lock);
}

static void manager_free(upload_manager* m) {
    // Operations still posted to the base (activations of the wake event
    // among them) are performed before the wake event goes.
    mailbox_detach(m->base);
    if (m->wake_event) {
        event_free(m->wake_event);
        m->wake_event = NULL;
    }
    list_link* node;
    while ((node = list_pop_front(&m->queue)) != NULL) {
        upload_job* job = list_entry(node, upload_job, links);
        upload_stats_unqueued(job);
        upload_job_finish(job, TARVEX_UPLOAD_STAGE_TRANSFER, TARVEX_ECANCELED, NULL);
    }
    while ((node = list_pop_front(&m->commands)) != NULL) {
        upload_cmd* cmd = list_entry(node, upload_cmd, links);
        if (cmd->type == UPLOAD_CMD_SUBMIT) {
            upload_job_finish((upload_job*)cmd->payload, TARVEX_UPLOAD_STAGE_TRANSFER,
                              TARVEX_ECANCELED, NULL);
        } else if (cmd->type == UPLOAD_CMD_ADD_ANSWER) {
            response_free((response*)cmd->payload);
        }
        cmd_free(cmd);
    }
    manager_conn_close(m);
    upload_job* job = m->current;
    m->current = NULL;
    if (job) upload_job_finish(job, TARVEX_UPLOAD_STAGE_DONE, TARVEX_ECANCELED, NULL);
    resolver_free(m->resolver);
    m->resolver = NULL;
    event_base_dispatch(m->base);
    event_base_free(m->base);
    m->base = NULL;
    os_event_destroy(m->stop_event);
    os_lock_destroy(m->lock);
    free(m);
}

void upload_manager_destroy(upload_manager* m) {
    if (!m) return;
    if (m->wake_event && upload_cmd_post(m, UPLOAD_CMD_STOP, m) != 0)
        (void)mailbox_post_loopexit(m->base);
    manager_wait_stopped(m);
    manager_free(m);
}

u32 upload_global_manager_get(void) {
    u32 rc = 0;
    os_lock_enter(global_lock);
    if (!global_upload_manager) {
        global_upload_manager = upload_manager_new(1);
        if (!global_upload_manager) rc = TARVEX_ENOMEM;
    }
    os_lock_leave(global_lock);
    return rc;
}

u32 upload_submit(upload_job* job) {
    os_lock_enter(global_lock);
    upload_manager* m = global_upload_manager;
    // tarvex_uninit marks the client closed before it posts the cancel of
    // its uploads under global_lock: a job posted here while the client is
    // open is ahead of that cancel in the command list, and a closed
    // client's job is refused, so no job reaches the manager after its
    // client has gone.
    os_lock_enter(job->client->lock);
    u32 closed = job->client->flags & CLIENT_CLOSED;
    os_lock_leave(job->client->lock);
    u32 rc = TARVEX_ECANCELED;
    if (m && !closed) rc = upload_cmd_post(m, UPLOAD_CMD_SUBMIT, job);
    os_lock_leave(global_lock);
    return rc;
}

u32 upload_manager_cancel_post(client_ctx* client) {
    os_lock_enter(global_lock);
    upload_manager* m = global_upload_manager;
    u32 posted = m && upload_cmd_post(m, UPLOAD_CMD_CANCEL_CLIENT, client) == 0;
    os_lock_leave(global_lock);
    return posted;
}

void upload_global_manager_destroy(void) {
    os_lock_enter(global_lock);
    upload_manager* m = global_upload_manager;
    global_upload_manager = NULL;
    os_lock_leave(global_lock);
    upload_manager_destroy(m);
}
