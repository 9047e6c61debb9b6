// Submission of a query on a client, on the caller's thread.
#include <stdlib.h>
#include <string.h>

#include "config/server_config.h"
#include "config/server_config_slots.h"
#include "config/settings_block.h"
#include "engine/client.h"
#include "engine/config_waiter.h"
#include "engine/request.h"
#include "engine/request_engine.h"
#include "runtime/runtime.h"
#include "transport/request_writer.h"

int config_usable_for_submission(const server_config* config) {
    if (!config) return 0;
    const endpoint* primary = &config->endpoints[CONFIG_PRIMARY];
    if (config->proxy.addr.addr != IPV4_ADDR_UNRESOLVED) return primary->host_length != 0;
    return primary->addr.addr != IPV4_ADDR_UNRESOLVED;
}

static u32 client_closed(client_ctx* client) {
    os_lock_enter(client->lock);
    u32 closed = client->flags & CLIENT_CLOSED;
    os_lock_leave(client->lock);
    return closed;
}

// Waits once for the end of the configuration pass, for at most budget_ms
// (OS_WAIT_INFINITE: no limit); global_lock held and released around the
// wait. The wait also ends when tarvex_uninit begins on the client. 110
// when the budget passed first, else 0. Without a waiter there is no wait.
static u32 config_pass_wait(client_ctx* client, u32 budget_ms) {
    config_waiter* waiter = (config_waiter*)malloc(sizeof *waiter);
    if (!waiter) return 0;
    waiter->event = os_event_create();
    if (!waiter->event) {
        free(waiter);
        return 0;
    }
    waiter->client = client;
    list_add_tail(&config_waiters, &waiter->links);
    // tarvex_uninit marks the client closed before it wakes the listed
    // waiters: a close that came first is seen here, a later one wakes us.
    u32 rc = 0;
    if (!client_closed(client)) {
        os_lock_leave(global_lock);
        rc = os_event_wait(waiter->event, budget_ms) != 0 ? (u32)TARVEX_ETIMEDOUT : 0u;
        os_lock_enter(global_lock);
    }
    list_del_init(&waiter->links);
    os_event_destroy(waiter->event);
    free(waiter);
    return rc;
}

void config_waiters_wake_client(client_ctx* client) {
    os_lock_enter(global_lock);
    for (list_link* l = config_waiters.next; l != &config_waiters; l = l->next) {
        config_waiter* w = list_entry(l, config_waiter, links);
        if (w->client == client) os_event_set(w->event);
    }
    os_lock_leave(global_lock);
}

u32 config_wait_usable(client_ctx* client, u32 budget_ms) {
    if (config_usable_for_submission(current_config)) return 0;
    if (global_flags & RUNTIME_CONFIG_PASS) {
        u32 waited = config_pass_wait(client, budget_ms ? budget_ms : OS_WAIT_INFINITE);
        if (client_closed(client)) return TARVEX_ECANCELED;
        if (config_usable_for_submission(current_config)) return 0;
        // The pass outlasted the query's own budget.
        if (waited != 0) return waited;
    }
    return last_config_status != 0 ? last_config_status : TARVEX_ENOTCONN;
}

static u32 request_submit_entered(client_ctx* client, const query* q,
                                  tarvex_query_callback callback, void* arg, u32 kind);

u32 request_submit(client_ctx* client, const query* q, tarvex_query_callback callback, void* arg,
                   u32 kind) {
    if (!client) return TARVEX_EINVAL;
    // A close that races with the submission waits until it has left.
    client_call call;
    if (client_call_enter(client, &call) != 0) return TARVEX_ECANCELED;
    u32 rc = request_submit_entered(client, q, callback, arg, kind);
    client_call_leave(&call);
    return rc;
}

static u32 request_submit_entered(client_ctx* client, const query* q,
                                  tarvex_query_callback callback, void* arg, u32 kind) {
    if (!client || !q || !q->path || q->path[0] == '\0' || strcmp(q->path, "/") == 0)
        return TARVEX_EINVAL;
    // A JSON body has one part: refused before any wait for a configuration.
    if ((kind & SUBMIT_KIND_BODY_MASK) == REQUEST_KIND_JSON && q->part_count >= 2)
        return TARVEX_EINVAL;
    // A path that travels in the request line must be one the request writer
    // takes: refused here, before a slot is chosen, so that it is never
    // counted against a server it never reached. (A multi-part query carries
    // its path inside the body.)
    if (q->part_count < 2 && !http_token_ok(q->path, strlen(q->path))) return TARVEX_EINVAL;

    os_lock_enter(client->lock);
    server_config* config = client->fixed_config;
    if (config) server_config_ref(config);
    os_lock_leave(client->lock);

    u32 rc = 0;
    os_lock_enter(global_lock);
    if (!config) {
        rc = config_wait_usable(client, q->timeout_ms);
        if (rc == 0) {
            config = current_config;
            server_config_ref(config);
        }
    }
    u32 callback_thread_runs = (global_flags & RUNTIME_CALLBACK_RUNNING) != 0;
    u32 enforce_tls = process_settings.enforce_ssl != 0;
    os_lock_leave(global_lock);
    if (rc != 0) return rc;

    server_slot* first = NULL;
    server_slot* second = NULL;
    rc = server_config_pick_slots(config, q->path, &first, &second);
    if (rc != 0) {
        server_config_unref(config);
        return rc;
    }
    request* req = NULL;
    rc = request_new(q, &req, kind & SUBMIT_KIND_BODY_MASK);
    if (rc != 0) {
        server_config_unref(config);
        return rc;
    }
    req->client = client;
    req->callback = callback;
    req->arg = arg;
    req->first_slot = first;
    req->second_slot = second;
    req->config = config;  // the reference passes to the request
    if (kind & SUBMIT_KIND_DIRECT) req->desc.flags |= REQUEST_DIRECT_DELIVERY;
    if (kind & SUBMIT_KIND_SYNC) req->desc.flags |= REQUEST_SYNC_WAITER;
    if (!callback)
        req->desc.flags |= REQUEST_NO_CALLBACK;
    else if (callback_thread_runs && !(kind & SUBMIT_KIND_DIRECT))
        req->desc.flags |= REQUEST_VIA_CALLBACK_THREAD;

    os_lock_enter(client->lock);
    if (client->flags & CLIENT_CLOSED) {
        rc = TARVEX_ECANCELED;
    } else {
        if (enforce_tls || (client->flags & CLIENT_TLS)) req->desc.flags |= REQUEST_TLS;
        list_add_tail(&client->new_requests, &req->links);
        // Without a wake-up the I/O loop would never take the request (its
        // time budget starts only there): the submission fails instead.
        if (client_wake_locked(client) != 0) {
            list_del_init(&req->links);
            rc = TARVEX_ENOMEM;
        }
    }
    os_lock_leave(client->lock);

    if (rc != 0) request_destroy(req);
    return rc;
}
