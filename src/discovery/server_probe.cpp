// Status probes of the candidate servers on the pass's event base.
//
// At most PROBE_WINDOW probes are in flight at a time: a long candidate
// list would otherwise open a socket for every candidate at once, run the
// process out of descriptors and skew the measured times. Candidates are
// started in list order; when a probe ends, its server's next probe (if
// it needs one) takes the freed place, else the next candidate does. Each
// probe ends at the latest when its budget has passed since it was sent,
// however slowly the server answers.
#include "discovery/server_probe.h"

#include <event2/event.h>
#include <stddef.h>

#include "config/server_config.h"
#include "discovery/pass_exchange.h"
#include "foundation/tick.h"
#include "transport/response.h"
#include "transport/http_conn.h"

enum { PROBES_PER_SERVER = 3, GOOD_TIER0_ENOUGH = 2, PROBE_WINDOW = 32 };

// One place of the window: the record whose probe is in flight there.
struct probe_place {
    server_record* record;   // NULL when the place is free
    struct event* deadline;  // the probe's budget, on the pass base
};

// The running status_probes_run's state; the pass's own, touched by the
// configuration thread only.
static probe_place places[PROBE_WINDOW];
static u32 probes_in_flight;
static list_link* next_candidate;  // in the session's record list
static u32 probing_via_proxy;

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
    return http_conn_send(record->conn, s->pass_base);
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

// Sends the record's probe from the place: 1 when it is in flight. A probe
// that cannot be sent leaves its connection with the record, freed at the
// end of the run. The place is taken (and its deadline armed) before the
// send, so that a completion at any moment finds it.
static int probe_place_send(config_session* s, probe_place* place, server_record* r) {
    place->record = r;
    r->conn->context = place;
    probes_in_flight++;
    if (place->deadline) {
        u32 budget = r->request.time_budget_ms;
        struct timeval tv = {(long)(budget / 1000), (long)((budget % 1000) * 1000)};
        (void)evtimer_add(place->deadline, &tv);
    }
    if (status_probe_send(s, r) == 0) return 1;
    probes_in_flight--;
    place->record = NULL;
    r->conn->context = r;
    if (place->deadline) (void)evtimer_del(place->deadline);
    return 0;
}

// Fills the free place with the next candidates in list order until one
// probe is in flight there or the list is used up.
static void probe_place_fill(config_session* s, probe_place* place) {
    while (next_candidate != &s->records) {
        server_record* r = list_entry(next_candidate, server_record, links);
        next_candidate = next_candidate->next;
        if (r->ep.addr.addr == IPV4_ADDR_UNRESOLVED && !probing_via_proxy) continue;
        if (server_record_conn_new(s, r) != 0) continue;
        if (probe_place_send(s, place, r)) return;
    }
}

// Counts the probe's outcome and gives its place to the record's next
// probe or to the next candidate.
static void probe_ended(config_session* s, probe_place* place, u32 status, u32 elapsed) {
    server_record* r = place->record;
    place->record = NULL;
    probes_in_flight--;
    if (place->deadline) (void)evtimer_del(place->deadline);
    http_conn_free(r->conn);
    r->conn = NULL;
    r->last_status = status;
    count_result(&r->counters, status, elapsed);
    if (!probe_stops(s, r)) {
        // Every probe takes a fresh connection: its time includes connecting.
        if (server_record_conn_new(s, r) != 0)
            r->counters.errors++;
        else if (probe_place_send(s, place, r))
            return;
    }
    probe_place_fill(s, place);
}

static void status_probe_done(http_conn* conn, u32 status, response* resp) {
    probe_place* place = (probe_place*)conn->context;
    u32 elapsed = tick_diff(conn->end_tick, conn->start_tick);
    response_free(resp);
    probe_ended(&pass_session, place, status, elapsed);
}

// The probe's budget has passed: it ends as a time-out, its connection
// freed without a completion.
static void probe_deadline_passed(evutil_socket_t fd, short what, void* arg) {
    (void)fd;
    (void)what;
    probe_place* place = (probe_place*)arg;
    if (!place->record) return;
    probe_ended(&pass_session, place, TARVEX_ETIMEDOUT, 0);
}

u32 status_probes_run(config_session* s) {
    probing_via_proxy = s->pass_config && s->pass_config->proxy.addr.addr != IPV4_ADDR_UNRESOLVED;
    s->tier0_good_servers = 0;
    probes_in_flight = 0;
    if (s->records.next != &s->records && s->records.next->next == &s->records) {
        list_entry(s->records.next, server_record, links)->counters.ok = 1;
        return 0;
    }
    next_candidate = s->records.next;
    for (probe_place& place : places) {
        place.record = NULL;
        // Without its timer a probe ends by its connection's time-out only.
        place.deadline = evtimer_new(s->pass_base, probe_deadline_passed, &place);
    }
    for (probe_place& place : places) probe_place_fill(s, &place);
    while (probes_in_flight > 0 && !config_pass_broken()) event_base_loop(s->pass_base, EVLOOP_ONCE);
    for (probe_place& place : places) {
        place.record = NULL;
        if (place.deadline) event_free(place.deadline);
        place.deadline = NULL;
    }
    probes_in_flight = 0;
    for (list_link* l = s->records.next; l != &s->records; l = l->next) {
        server_record* r = list_entry(l, server_record, links);
        http_conn_free(r->conn);
        r->conn = NULL;
    }
    event_base_loop(s->pass_base, EVLOOP_NONBLOCK);
    return 0;
}
