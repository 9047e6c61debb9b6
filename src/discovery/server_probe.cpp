// Status probes of the candidate servers on the pass's event base.
#include "discovery/server_probe.h"

#include <event2/event.h>
#include <stddef.h>

#include "config/server_config.h"
#include "foundation/tick.h"
#include "transport/response.h"
#include "transport/http_conn.h"

enum { PROBES_PER_SERVER = 3, GOOD_TIER0_ENOUGH = 2 };

// The probes in flight of the running status_probes_run; the pass's own,
// touched by the configuration thread only.
static u32 probes_in_flight;

static void status_probe_done(http_conn* conn, u32 status, response* resp);

static u32 results_of(const slot_stats* c) {
    return c->ok + c->timeouts + c->errors + c->http404 + c->http4xx + c->http5xx;
}

u32 server_record_conn_new(config_session* s, server_record* record) {
    http_conn* conn = NULL;
    if (http_conn_new(&conn) != 0) return TARVEX_ENOMEM;
    http_conn_init(conn, &record->ep, s->pass_config, (s->flags & SESSION_TLS) ? HTTP_CONN_TLS : 0);
    conn->context = record;
    record->conn = conn;
    return 0;
}

u32 status_probe_send(config_session* s, server_record* record) {
    record->request.path = (char*)STATUS_PROBE_PATH;
    record->conn->request = &record->request;
    record->conn->on_done = status_probe_done;
    u32 rc = http_conn_send(record->conn, s->pass_base);
    if (rc == 0) probes_in_flight++;
    return rc;
}

static void count_result(slot_stats* c, u32 status, u32 elapsed_ms) {
    switch (status) {
    case TARVEX_OK:
        c->ok++;
        c->total_ms += elapsed_ms;
        break;
    case TARVEX_ETIMEDOUT: c->timeouts++; break;
    case TARVEX_E404: c->http404++; break;
    case TARVEX_E4XX: c->http4xx++; break;
    case TARVEX_E5XX: c->http5xx++; break;
    default: c->errors++; break;
    }
}

// Whether the record has shown what the selection needs.
static int probe_stops(config_session* s, server_record* r) {
    if (r->tier != 0) {
        if (r->counters.ok != 0) return 1;
    } else {
        if (r->counters.ok == PROBES_PER_SERVER) {
            s->tier0_good_servers++;
            return 1;
        }
        if (s->tier0_good_servers >= GOOD_TIER0_ENOUGH) return 1;
    }
    return results_of(&r->counters) >= PROBES_PER_SERVER;
}

static void status_probe_done(http_conn* conn, u32 status, response* resp) {
    config_session* s = &pass_session;
    server_record* r = (server_record*)conn->context;
    probes_in_flight--;
    u32 elapsed = tick_diff(conn->end_tick, conn->start_tick);
    http_conn_free(conn);
    r->conn = NULL;
    r->last_status = status;
    response_free(resp);
    count_result(&r->counters, status, elapsed);
    if (probe_stops(s, r)) return;
    // Every probe takes a fresh connection: its time includes connecting.
    if (server_record_conn_new(s, r) != 0) {
        r->counters.errors++;
        return;
    }
    (void)status_probe_send(s, r);
}

u32 status_probes_run(config_session* s) {
    u32 via_proxy = s->pass_config && s->pass_config->proxy.addr.addr != IPV4_ADDR_UNRESOLVED;
    s->tier0_good_servers = 0;
    probes_in_flight = 0;
    if (s->records.next != &s->records && s->records.next->next == &s->records) {
        list_entry(s->records.next, server_record, links)->counters.ok = 1;
        return 0;
    }
    for (list_link* l = s->records.next; l != &s->records; l = l->next) {
        server_record* r = list_entry(l, server_record, links);
        if (r->ep.addr.addr == IPV4_ADDR_UNRESOLVED && !via_proxy) continue;
        if (server_record_conn_new(s, r) != 0) continue;
        (void)status_probe_send(s, r);
    }
    while (probes_in_flight > 0) event_base_loop(s->pass_base, EVLOOP_ONCE);
    for (list_link* l = s->records.next; l != &s->records; l = l->next) {
        server_record* r = list_entry(l, server_record, links);
        http_conn_free(r->conn);
        r->conn = NULL;
    }
    event_base_loop(s->pass_base, EVLOOP_NONBLOCK);
    return 0;
}
