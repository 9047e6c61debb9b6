// Server selection and the configuration built from it.
#include "discovery/server_select.h"

#include <stddef.h>

#include "config/server_config.h"
#include "discovery/config_sources.h"
#include "discovery/genid_request.h"
#include "discovery/pass_exchange.h"
#include "discovery/pass_report_send.h"
#include "engine/config_install.h"
#include "runtime/runtime.h"

// The average probe time, stored as the record's benchmark time.
static u32 record_average(server_record* r) {
    u32 avg = r->counters.ok ? (u32)(r->counters.total_ms / r->counters.ok) : 0;
    r->ep.response_time_ms = avg;
    return avg;
}

// r beats x: at least as many OK results and a strictly lower average.
static int record_beats(const server_record* r, const server_record* x) {
    return r->counters.ok >= x->counters.ok && r->ep.response_time_ms < x->ep.response_time_ms;
}

static int tier_matches(const server_record* r, u32 tier) {
    return tier == 0 ? r->tier == 0 : r->tier != 0;
}

static u32 keep_order_time(const config_session* s) {
    return s->config_rtt_ms > (u32)KEEP_ORDER_MIN_MS ? s->config_rtt_ms : (u32)KEEP_ORDER_MIN_MS;
}

// The scan over one tier, in list order: best in *best, second in *second.
static void pick(config_session* s, u32 tier, server_record** best, server_record** second) {
    server_record* b = NULL;
    server_record* sec = NULL;
    for (list_link* l = s->records.next; l != &s->records; l = l->next) {
        server_record* r = list_entry(l, server_record, links);
        if (!tier_matches(r, tier)) continue;
        if (s->flags & SESSION_KEEP_ORDER) {
            r->ep.response_time_ms = keep_order_time(s);
            if (!b) {
                b = r;
                continue;
            }
            sec = r;
            break;
        }
        if (r->counters.ok == 0) continue;
        record_average(r);
        if (!b) {
            b = r;
        } else if (sec && !record_beats(r, sec)) {
            continue;
        } else if (record_beats(r, b)) {
            sec = b;
            b = r;
        } else {
            sec = r;
        }
    }
    *best = b;
    *second = sec;
}

// The status every record shares when it is not 0, else TARVEX_ENOENT.
static u32 common_failure(const config_session* s) {
    if (list_empty(&s->records)) return TARVEX_ENOENT;
    u32 first = list_entry(s->records.next, server_record, links)->last_status;
    for (list_link* l = s->records.next; l != &s->records; l = l->next)
        if (list_entry(l, server_record, links)->last_status != first) return TARVEX_ENOENT;
    return first != 0 ? first : TARVEX_ENOENT;
}

u32 config_select_servers(config_session* s) {
    server_record* p = NULL;
    server_record* sec = NULL;
    pick(s, 0, &p, &sec);
    if (!p) return common_failure(s);
    u32 keep_order = (s->flags & SESSION_KEEP_ORDER) != 0;
    if (!keep_order) {
        // The pair leads the list: the pass report lists it first and only
        // its TLS sessions are kept.
        list_del_init(&p->links);
        list_add(&s->records, &p->links);
        if (sec) {
            list_del_init(&sec->links);
            list_add(&p->links, &sec->links);
        }
    }
    server_record* p1 = NULL;
    server_record* s1 = NULL;
    pick(s, 1, &p1, &s1);
    if (!p1 && !keep_order) {
        // No tier-1 server answered: the first two in their order.
        for (list_link* l = s->records.next; l != &s->records && !s1; l = l->next) {
            server_record* r = list_entry(l, server_record, links);
            if (r->tier == 0) continue;
            r->ep.response_time_ms = keep_order_time(s);
            if (!p1)
                p1 = r;
            else
                s1 = r;
        }
    }
    // A configuration that cannot be built fails the pass, so that the
    // retry timer follows rather than the refresh timer.
    u32 rc = config_build_and_install(s, p, sec, p1, s1);
    if (rc != 0) return rc;
    if (!(s->flags & SESSION_LAST_PASS_OK) || s->reason == 1) registry_run(&server_change_registry);
    // The pass probed and found a secondary: tell the service what it saw.
    // A pass that the runtime's stop breaks sends neither.
    if (!keep_order && sec && !config_pass_broken()) (void)pass_report_send(s);
    if ((s->flags & SESSION_NEED_UUID) && !config_pass_broken()) genid_request(s, p);
    return 0;
}

u32 config_build_and_install(config_session* s, server_record* p, server_record* sec,
                             server_record* p1, server_record* s1) {
    server_config* config = server_config_new();
    if (!config) return TARVEX_ENOMEM;
    server_config* pass = s->pass_config;
    u32 rc = server_config_set_primary(config, &p->ep);
    if (rc == 0) rc = server_config_set_domain(config, pass->domain);
    if (rc == 0 && sec) rc = server_config_set_secondary(config, &sec->ep);
    if (rc == 0 && pass->proxy.addr.addr != IPV4_ADDR_UNRESOLVED)
        rc = server_config_set_proxy(config, &pass->proxy);
    if (rc == 0 && pass->headers_len)
        rc = server_config_set_headers(config, pass->headers, pass->headers_len);
    if (rc == 0 && (p1 || s1))
        rc = server_config_set_fallback(config, p1 ? &p1->ep : NULL, s1 ? &s1->ep : NULL);
    if (rc != 0) {
        server_config_unref(config);
        return TARVEX_ENOMEM;
    }
    config_keys_apply(s, 1);
    config->benchmark_threshold = pass->benchmark_threshold;
    config->disable_threshold = pass->disable_threshold;
    config->local_services = s->local_services;
    config->remote_services = s->remote_services;
    s->local_services = NULL;
    s->remote_services = NULL;
    return config_install(config);
}
