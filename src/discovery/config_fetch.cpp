// Fetching and reading the configuration document on the pass's base.
#include "discovery/config_fetch.h"

#include <event2/event.h>
#include <stdlib.h>
#include <string.h>

#include "config/server_config.h"
#include "config/settings_block.h"
#include "discovery/config_document.h"
#include "discovery/config_events.h"
#include "discovery/config_keys.h"
#include "discovery/config_sources.h"
#include "discovery/pass_exchange.h"
#include "discovery/server_record.h"
#include "foundation/tick.h"
#include "runtime/runtime.h"
#include "tarvex.h"
#include "transport/http_conn.h"
#include "transport/resolver.h"
#include "transport/response.h"

// The exchange in flight; the pass's own, used by the configuration thread
// only.
struct config_fetch {
    config_session* session;
    server_record* record;
    u32 done;
};

static u32 document_server_add(void* context, const char* name, u32 tier) {
    return server_name_add((config_session*)context, name, tier);
}

static void config_fetch_done(http_conn* conn, u32 status, response* resp) {
    config_fetch* f = (config_fetch*)conn->context;
    config_session* s = f->session;
    // The connection is freed by the fetch loop.
    http_conn_close(conn);
    f->record->last_status = status;
    if (status == 0 && resp && list_empty(&s->records)) {
        config_document_out out = {document_server_add, s, &s->local_services, &s->remote_services};
        (void)config_document_parse(resp->body, resp->body_length, &out);
        s->benchmark_key_present = config_key_present[KEY_BENCHMARK];
        s->benchmark_key_value = (u8)config_key_table[KEY_BENCHMARK].number;
    }
    response_free(resp);
    s->config_rtt_ms = tick_diff(conn->end_tick, conn->start_tick);
    f->done = 1;
}

// One exchange of the record's connection: sent, and the pass's base run
// until it has ended, for at most the record's budget. 0 when the exchange
// ran to its end; else the send's failure, 110 (the budget passed) or 125
// (the pass was broken), with the record's last status set to it.
static u32 config_fetch_send(config_session* s, server_record* record) {
    config_fetch f = {s, record, 0};
    record->request.path = (char*)CONFIG_DOCUMENT_PATH;
    record->conn->request = &record->request;
    record->conn->on_done = config_fetch_done;
    record->conn->context = &f;
    u32 rc = http_conn_send(record->conn, s->pass_base);
    if (rc != 0) {
        record->last_status = rc;
        return rc;
    }
    rc = pass_exchange_run(s, &f.done, record->request.time_budget_ms);
    // Still under way on 110 or 125: the caller frees the connection, and
    // with it the exchange, without a completion.
    if (rc != 0) record->last_status = rc;
    return rc;
}

// The record's connection, always with TLS whatever the pass's flag.
static u32 config_fetch_conn_new(config_session* s, server_record* record) {
    http_conn* conn = NULL;
    if (http_conn_new(&conn) != 0) return TARVEX_ENOMEM;
    http_conn_init(conn, &record->ep, s->pass_config, HTTP_CONN_TLS);
    record->conn = conn;
    return 0;
}

u32 config_fetch_from_current(config_session* s) {
    if (s->reason == CONFIG_EVENT_APPLICATION_INIT || s->reason == CONFIG_EVENT_REQUEST_ERROR)
        return 0;
    server_record* record = NULL;
    os_lock_enter(global_lock);
    if (current_config && current_config->endpoints[CONFIG_PRIMARY].host_length)
        record = server_record_from_endpoint(&current_config->endpoints[CONFIG_PRIMARY],
                                             s->probe_budget_ms);
    os_lock_leave(global_lock);
    if (!record) return TARVEX_ENOENT;
    if (config_fetch_conn_new(s, record) != 0) {
        server_record_free(record);
        return TARVEX_ENOENT;
    }
    (void)config_fetch_send(s, record);
    server_record_free(record);
    return list_empty(&s->records) ? TARVEX_ENOENT : 0;
}

u32 config_fetch_with_retries(config_session* s, server_record* record) {
    u32 summed = 0;
    for (u32 tries = 0; tries < CONFIG_FETCH_TRIES; tries++) {
        if (config_fetch_conn_new(s, record) != 0) return TARVEX_ENOMEM;
        u32 sent = config_fetch_send(s, record);
        if (!list_empty(&s->records)) break;
        if (sent == 0) summed += tick_diff(record->conn->end_tick, record->conn->start_tick);
        if (sent == TARVEX_ETIMEDOUT) summed += record->request.time_budget_ms;
        http_conn_free(record->conn);
        record->conn = NULL;
        if (sent == TARVEX_ECANCELED || summed >= s->probe_budget_ms) break;
    }
    if (!list_empty(&s->records)) return 0;
    return record->last_status ? record->last_status : TARVEX_ENOENT;
}

u32 config_fetch_from_bootstrap(config_session* s) {
    os_lock_enter(global_lock);
    char* name =
        process_settings.bootstrap_server ? strdup(process_settings.bootstrap_server) : NULL;
    u32 configured = process_settings.bootstrap_server != NULL;
    os_lock_leave(global_lock);
    if (!configured) return TARVEX_EINVAL;
    if (!name) return TARVEX_ENOMEM;
    u32 tls = (s->flags & SESSION_TLS) != 0;
    server_record* record =
        server_record_new(name, tls ? BOOTSTRAP_BUDGET_TLS_MS : BOOTSTRAP_BUDGET_MS);
    free(name);
    if (!record) return TARVEX_ENOMEM;
    u32 via_proxy = s->pass_config->proxy.addr.addr != IPV4_ADDR_UNRESOLVED;
    u32 rc = 0;
    if (config_pass_broken()) rc = TARVEX_ECANCELED;
    if (rc == 0 && record->ep.addr.addr == IPV4_ADDR_UNRESOLVED && !via_proxy) {
        u32 addr = IPV4_ADDR_UNRESOLVED;
        rc = s->resolver ? resolver_lookup(s->resolver, record->ep.host, &addr) : TARVEX_ENODSN;
        if (rc == 0) record->ep.addr.addr = addr;
    }
    if (rc == 0) rc = config_fetch_with_retries(s, record);
    server_record_free(record);
    return rc;
}

u32 config_document_gather(config_session* s) {
    u32 rc = config_fetch_from_current(s);
    if (rc != 0 || list_empty(&s->records)) rc = config_fetch_from_bootstrap(s);
    return rc;
}
