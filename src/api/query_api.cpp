// The exported lifecycle and query functions: tarvex_init and
// tarvex_uninit, the push, asynchronous and synchronous asks, and
// tarvex_free_response. Each runs on the caller's thread; the request
// engine does the rest.
#include <stddef.h>

#include "api/library_wiring.h"
#include "config/last_ip_bootstrap.h"
#include "config/settings_block.h"
#include "config/settings_file.h"
#include "discovery/config_events.h"
#include "engine/client.h"
#include "engine/request.h"
#include "engine/request_engine.h"
#include "engine/sync_waiter.h"
#include "runtime/runtime.h"
#include "transport/response.h"
#include "upload/upload_client.h"

enum { STOP_RETRY_MS = 10 };

// On one of the library's own threads (a callback) the close cannot wait:
// that thread may be the one that has still to run it. The client is
// closed and stopped as on any thread, but no waiter takes it over, so its
// destruction on the I/O loop frees it; the runtime is never stopped from
// here.
static void uninit_on_own_thread(client_ctx* client) {
    os_lock_enter(client->lock);
    client->flags |= CLIENT_CLOSED;
    os_lock_leave(client->lock);
    config_waiters_wake_client(client);
    if (upload_client_closing(client) != 0) {
        while (client_stop_signal(client) != 0) os_sleep_ms(STOP_RETRY_MS);
    }
    // The client may be gone from here on (the destruction frees it once
    // the calls still inside on it have left).
    runtime_release_on_own_thread();
}

extern "C" {

TARVEX_API int TARVEX_CALL tarvex_init(tarvex_client** out) {
    if (!out) return TARVEX_EINVAL;
    *out = NULL;
    if (!library_attached()) return TARVEX_ENOMEM;
    library_wiring_install();
    // What attach could not do under the loader lock: the host security
    // service's proxy settings, before anything uses the proxy settings.
    os_lock_enter(global_lock);
    host_proxy_settings_apply_pending();
    os_lock_leave(global_lock);
    u32 rc = runtime_acquire();
    if (rc != 0) return (int)rc;
    client_ctx* client = NULL;
    rc = client_new(&client);
    if (rc != 0) {
        runtime_release();
        return (int)rc;
    }

    os_lock_enter(global_lock);
    os_lock_enter(client->lock);
    if (process_settings.use_secure_connection) client->flags |= CLIENT_TLS;
    if (global_flags & RUNTIME_PLAIN_UPLOADS) client->flags |= CLIENT_PLAIN_UPLOADS;
    if (global_flags & RUNTIME_CALLBACK_RUNNING) client->flags |= CLIENT_CLOSE_VIA_CALLBACK;
    os_lock_leave(client->lock);
    int first = list_empty(&client_list);
    list_add_tail(&client_list, &client->links);
    // A first client without a configuration starts from the address the
    // last process used, so that its queries need not wait for a pass.
    if (first && !current_config && process_settings.use_last_ip && !process_settings.proxy_name) {
        // Nothing to retire and nothing to write back: the configuration is
        // placed directly.
        server_config* config = NULL;
        if (last_ip_bootstrap(&config) == 0) current_config = config;
    }
    os_lock_leave(global_lock);

    *out = client;
    // Every client that finds no other one alive starts a configuration pass.
    if (first) (void)config_event_post(CONFIG_EVENT_APPLICATION_INIT);
    return 0;
}

TARVEX_API void TARVEX_CALL tarvex_uninit(tarvex_client* client) {
    if (!client) return;
    if (os_thread_is_own()) {
        uninit_on_own_thread(client);
        return;
    }
    uninit_waiter waiter;
    waiter.done = 0;

    // Called from the callback of an upload on this very client, that
    // upload cannot end before this call returns: it is not waited for.
    u32 own_uploads = client_own_upload_calls(client);
    os_lock_enter(client->lock);
    if (client->flags & CLIENT_WAIT_FOR_UPLOADS) {
        while (client->uploads_pending > own_uploads) {
            os_lock_leave(client->lock);
            os_event_wait(client->drain_event, OS_WAIT_INFINITE);
            os_lock_enter(client->lock);
        }
    }
    client->flags |= CLIENT_CLOSED;
    // The event was made with the client, so the wait below always has it.
    waiter.event = client->uninit_event;
    client->uninit_event = NULL;
    waiter.valid = waiter.event != NULL;
    if (waiter.valid) client->uninit = &waiter;
    os_lock_leave(client->lock);
    // Submissions parked for a configuration pass return 125 now.
    config_waiters_wake_client(client);

    // A stop that could not be posted (no memory) is signalled again until
    // it is: without it the client is never destroyed and this call would
    // wait for ever.
    if (upload_client_closing(client) != 0) {
        while (client_stop_signal(client) != 0) os_sleep_ms(STOP_RETRY_MS);
    }

    os_lock_enter(global_lock);
    if (waiter.valid) {
        while (!waiter.done) {
            os_lock_leave(global_lock);
            os_event_wait(waiter.event, OS_WAIT_INFINITE);
            os_lock_enter(global_lock);
        }
    }
    os_lock_leave(global_lock);
    // The destruction has left the client's lock and memory to this call,
    // so that calls racing with it never meet a deleted lock; they are freed
    // once every call still inside on the handle has left.
    if (waiter.valid && client_calls_drain(client)) client_free(client);
    runtime_release();
    os_event_destroy(waiter.event);
}

TARVEX_API void TARVEX_CALL tarvex_push_info(tarvex_client* client, const tarvex_query* query) {
    if (client && query) (void)request_submit(client, query, NULL, NULL, REQUEST_KIND_AUTO);
}

TARVEX_API void TARVEX_CALL tarvex_push_json(tarvex_client* client, const tarvex_query* query) {
    if (client && query) (void)request_submit(client, query, NULL, NULL, REQUEST_KIND_JSON);
}

TARVEX_API void TARVEX_CALL tarvex_push_bin(tarvex_client* client, const tarvex_query* query) {
    if (client && query) (void)request_submit(client, query, NULL, NULL, REQUEST_KIND_OCTETS);
}

static int async_ask(client_ctx* client, const query* q, tarvex_query_callback callback, void* arg,
                     u32 kind) {
    if (!client || !q) return TARVEX_EINVAL;
    return (int)request_submit(client, q, callback, arg, kind);
}

TARVEX_API int TARVEX_CALL tarvex_ask_async(tarvex_client* client, const tarvex_query* query,
                                            tarvex_query_callback callback, void* arg) {
    return async_ask(client, query, callback, arg, REQUEST_KIND_AUTO);
}

TARVEX_API int TARVEX_CALL tarvex_ask_json_async(tarvex_client* client, const tarvex_query* query,
                                                 tarvex_query_callback callback, void* arg) {
    return async_ask(client, query, callback, arg, REQUEST_KIND_JSON);
}

TARVEX_API int TARVEX_CALL tarvex_ask_bin_async(tarvex_client* client, const tarvex_query* query,
                                                tarvex_query_callback callback, void* arg) {
    return async_ask(client, query, callback, arg, REQUEST_KIND_OCTETS);
}

}  // extern "C"

static int sync_ask(client_ctx* client, const query* q, response** out, u32 kind) {
    if (!client || !q || !out) return TARVEX_EINVAL;
    *out = NULL;
    // The wait would block a thread that the answer needs.
    if (os_thread_is_own()) return TARVEX_EDEADLK;
    sync_waiter waiter;
    if (sync_waiter_init(&waiter) != 0) return TARVEX_ENOMEM;
    u32 rc = request_submit(client, q, sync_waiter_complete, &waiter, kind | SUBMIT_KIND_SYNC);
    if (rc == 0) rc = sync_waiter_wait(&waiter, out);
    sync_waiter_free(&waiter);
    return (int)rc;
}

extern "C" {

TARVEX_API int TARVEX_CALL tarvex_ask(tarvex_client* client, const tarvex_query* query,
                                      tarvex_response** out) {
    return sync_ask(client, query, out, REQUEST_KIND_AUTO);
}

TARVEX_API int TARVEX_CALL tarvex_ask_json(tarvex_client* client, const tarvex_query* query,
                                           tarvex_response** out) {
    return sync_ask(client, query, out, REQUEST_KIND_JSON);
}

TARVEX_API int TARVEX_CALL tarvex_ask_bin(tarvex_client* client, const tarvex_query* query,
                                          tarvex_response** out) {
    return sync_ask(client, query, out, REQUEST_KIND_OCTETS);
}

TARVEX_API void TARVEX_CALL tarvex_free_response(tarvex_response* response) {
    if (response) response_free(response);
}

}  // extern "C"
