// Candidate server records: made from names or endpoints, resolved, freed.
#include "discovery/server_record.h"

#include <event2/util.h>
#include <stdlib.h>
#include <string.h>

#include "tls/tls_session_cache.h"
#include "transport/http_conn.h"
#include "transport/resolver.h"

static server_record* server_record_alloc(u32 budget_ms) {
    server_record* r = (server_record*)calloc(1, sizeof *r);
    if (!r) return NULL;
    list_init(&r->links);
    r->ep.addr.family = IPV4_FAMILY_INET;
    r->ep.addr.addr = IPV4_ADDR_UNRESOLVED;
    r->ep.http_port = ENDPOINT_DEFAULT_HTTP_PORT;
    r->ep.https_port = ENDPOINT_DEFAULT_HTTPS_PORT;
    slot_stats_init(&r->counters);
    r->request.content_type = REQUEST_CONTENT_OCTETS;
    r->request.time_budget_ms = budget_ms;
    return r;
}

server_record* server_record_new(const char* name, u32 budget_ms) {
    if (!name) return NULL;
    server_record* r = server_record_alloc(budget_ms);
    if (!r) return NULL;
    r->ep.host = strdup(name);
    if (!r->ep.host) {
        free(r);
        return NULL;
    }
    r->ep.host_length = (u32)strlen(name);
    u32 addr;
    if (evutil_inet_pton(IPV4_FAMILY_INET, name, &addr) == 1) r->ep.addr.addr = addr;
    return r;
}

server_record* server_record_from_endpoint(const endpoint* ep, u32 budget_ms) {
    if (!ep || !ep->host || ep->addr.addr == IPV4_ADDR_UNRESOLVED) return NULL;
    server_record* r = server_record_alloc(budget_ms);
    if (!r) return NULL;
    r->ep = *ep;
    r->ep.host = strdup(ep->host);
    if (!r->ep.host) {
        free(r);
        return NULL;
    }
    return r;
}

void server_record_free(server_record* record) {
    if (!record) return;
    list_del_init(&record->links);
    http_conn_free(record->conn);
    free(record->ep.host);
    free(record);
}

void server_records_free_all(config_session* s) {
    u32 position = 0;
    list_link* l;
    while ((l = list_pop_front(&s->records)) != NULL) {
        server_record* r = list_entry(l, server_record, links);
        http_conn_free(r->conn);
        r->conn = NULL;
        // Only the selected pair keeps its resumable sessions.
        if (position >= 2 && r->ep.host) tls_session_forget(r->ep.host);
        position++;
        server_record_free(r);
    }
}

u32 server_records_resolve(config_session* s) {
    if (!s->resolver) return TARVEX_ENODSN;
    for (list_link* l = s->records.next; l != &s->records; l = l->next) {
        server_record* r = list_entry(l, server_record, links);
        if (r->ep.addr.addr != IPV4_ADDR_UNRESOLVED) continue;
        // A lookup that cannot start leaves the record without an address.
        (void)resolver_start(s->resolver, r->ep.host, NULL, &r->ep.addr.addr);
    }
    resolver_run(s->resolver);
    list_link* l = s->records.next;
    while (l != &s->records) {
        list_link* next = l->next;
        server_record* r = list_entry(l, server_record, links);
        if (r->ep.addr.addr == IPV4_ADDR_UNRESOLVED) server_record_free(r);
        l = next;
    }
    return list_empty(&s->records) ? TARVEX_ENONAME : 0;
}
