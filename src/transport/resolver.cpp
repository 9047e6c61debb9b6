// The resolver: one DNS client on the caller's event base, the library's own
// retry rule for answers the DNS client gives up on, and a count of lookups
// in flight so that a caller can dispatch the base until all have ended.
#include "transport/resolver.h"

#include <event2/dns.h>
#include <event2/event.h>
#include <event2/util.h>
#include <stdlib.h>
#include <string.h>

#include "config/global_lock.h"
#include "config/settings_block.h"
#include "foundation/event_base_factory.h"
#include "foundation/ipv4_address.h"
#include "foundation/list.h"
#include "tarvex.h"
#include "transport/testing.h"

#define ADDRESS_NONE    0xFFFFFFFFu
// A retry is only worth it while the attempt that failed was recent.
#define RETRY_WINDOW_MS 3000u
#define RETRY_MIN       3u

struct dns_lookup;

struct resolver {
    struct event_base* base;  // borrowed
    struct evdns_base* dns;   // owned
    u32 running;              // 1 while resolver_run or resolver_lookup dispatches
    u32 pending;              // lookups started and not yet answered
    u32 name_servers;         // never 0
    list_link outstanding;    // every lookup not yet answered, freed with the resolver
};

struct dns_lookup {
    const char* name;  // borrowed
    resolver_callback callback;
    void* context;
    u32 start_tick;  // start of the current attempt
    resolver* owner;
    u32 retries;      // attempts made after the first
    list_link links;  // in the owner's outstanding list
};

static char* test_conf_path;

void resolver_test_set_conf_path(const char* path) {
    free(test_conf_path);
    test_conf_path = NULL;
    if (path) {
        size_t n = strlen(path) + 1;
        test_conf_path = (char*)malloc(n);
        if (test_conf_path) memcpy(test_conf_path, path, n);
    }
}

// The setting "RandomizeDNSNames", read once for each new resolver.
static u32 randomize_names_setting(void) {
    os_lock_enter(global_lock);
    u32 value = process_settings.randomize_dns_names;
    os_lock_leave(global_lock);
    return value;
}

// Loads the name servers: from the machine's configuration, never with a
// made-up default server and never with the hosts file (names are only
// ever asked of the name servers).
static void name_servers_load(struct evdns_base* dns) {
    const int flags = DNS_OPTION_NAMESERVERS | DNS_OPTION_SEARCH | DNS_OPTION_MISC |
                      DNS_OPTION_NAMESERVERS_NO_DEFAULT;
    if (test_conf_path) {
        evdns_base_resolv_conf_parse(dns, flags, test_conf_path);
        return;
    }
#if defined(_WIN32)
    evdns_base_config_windows_nameservers(dns);
    evdns_base_clear_host_addresses(dns);
#else
    evdns_base_resolv_conf_parse(dns, flags, "/etc/resolv.conf");
#endif
}

resolver* resolver_new(struct event_base* base) {
    if (!base) return NULL;
    u32 randomize = randomize_names_setting();
    resolver* r = (resolver*)calloc(1, sizeof *r);
    if (!r) return NULL;
    list_init(&r->outstanding);
    // Made without the flag that reads the configuration, which would add
    // 127.0.0.1 as a name server when the configuration lists none.
    r->dns = evdns_base_new(base, 0);
    if (!r->dns) {
        free(r);
        return NULL;
    }
    name_servers_load(r->dns);
    int count = evdns_base_count_nameservers(r->dns);
    if (count <= 0) {
        evdns_base_free(r->dns, 0);
        free(r);
        return NULL;
    }
    r->name_servers = (u32)count;
    evdns_base_set_option(r->dns, "timeout", "4");
    evdns_base_set_option(r->dns, "max-timeouts:", "1");
    evdns_base_set_option(r->dns, "initial-probe-timeout", "1");
    evdns_base_set_option(r->dns, "randomize-case", randomize ? "1" : "0");
    evdns_base_set_option(r->dns, "attempts:", count == 1 ? "1" : count == 2 ? "2" : "3");
    r->base = base;
    return r;
}

void resolver_free(resolver* r) {
    if (!r) return;
    // Requests still in flight are dropped without their callbacks; their
    // records are ours to free.
    evdns_base_free(r->dns, 0);
    list_link* node;
    while ((node = list_pop_front(&r->outstanding)) != NULL)
        free(list_entry(node, dns_lookup, links));
    free(r);
}

static void resolver_on_answer(int result, char type, int count, int ttl, void* addresses,
                               void* arg);

static int lookup_send(dns_lookup* l) {
    return evdns_base_resolve_ipv4(l->owner->dns, l->name, DNS_QUERY_NO_SEARCH, resolver_on_answer,
                                   l) != NULL;
}

// Another attempt for an answer the DNS client gave up on: while fewer
// retries were made than the larger of the name server count and 3, and the
// failed attempt started less than 3000 ms ago. 1 when the retry is sent.
static int resolver_retry(dns_lookup* l) {
    u32 limit = l->owner->name_servers > RETRY_MIN ? l->owner->name_servers : RETRY_MIN;
    if (l->retries >= limit) return 0;
    u32 now = os_tick();
    if (now - l->start_tick >= RETRY_WINDOW_MS) return 0;
    l->retries++;
    l->start_tick = now;
    return lookup_send(l);
}

static void resolver_on_answer(int result, char type, int count, int ttl, void* addresses,
                               void* arg) {
    (void)ttl;
    dns_lookup* l = (dns_lookup*)arg;
    int retriable = result == DNS_ERR_UNKNOWN ||
                    ((result == DNS_ERR_TRUNCATED || result == DNS_ERR_NODATA) && count <= 0);
    if (retriable && resolver_retry(l)) return;

    u32* list = (result == DNS_ERR_NONE && type == DNS_IPv4_A && count > 0 && addresses)
                    ? (u32*)addresses
                    : NULL;
    resolver* r = l->owner;
    resolver_callback callback = l->callback;
    void* context = l->context;
    // The record is gone and the count down before the callback runs, so
    // that the callback may free the resolver.
    list_del_init(&l->links);
    free(l);
    r->pending--;
    if (r->pending == 0 && r->running) event_base_loopexit(r->base, NULL);

    if (callback) {
        callback(list, context);
    } else if (context && list) {
        memcpy(context, &list[0], sizeof(u32));
    }
}

// Starts a lookup as resolver_start does, without the check for a resolver.
static u32 lookup_begin(resolver* r, const char* name, resolver_callback callback, void* context) {
    if (!name) return TARVEX_EINVAL;
    dns_lookup* l = (dns_lookup*)calloc(1, sizeof *l);
    if (!l) return TARVEX_ENOMEM;
    l->name = name;
    l->callback = callback;
    l->context = context;
    l->owner = r;
    l->retries = 0;
    l->start_tick = os_tick();
    r->running = 0;
    // The DNS client refuses a name it cannot put into a question: no name
    // service for it.
    if (!lookup_send(l)) {
        free(l);
        return TARVEX_ENODSN;
    }
    list_add(&r->outstanding, &l->links);
    r->pending++;
    return 0;
}

u32 resolver_start(resolver* r, const char* name, resolver_callback callback, void* context) {
    if (!r) return TARVEX_ENODSN;
    return lookup_begin(r, name, callback, context);
}

void resolver_run(resolver* r) {
    if (!r) return;
    u32 was_running = r->running;
    r->running = 1;
    if (r->pending > 0) event_base_dispatch(r->base);
    r->running = was_running;
}

u32 resolver_lookup(resolver* r, const char* name, u32* address) {
    if (!r) return TARVEX_ENODSN;
    u32 found = ADDRESS_NONE;
    // A lookup that cannot start is simply not pending: no answer, 20020.
    lookup_begin(r, name, NULL, &found);
    resolver_run(r);
    // A dispatch that ended early (a nested or broken loop) leaves the
    // lookup pending: it must not store into this frame later.
    for (list_link* node = r->outstanding.next; node != &r->outstanding; node = node->next) {
        dns_lookup* l = list_entry(node, dns_lookup, links);
        if (l->context == &found) l->context = NULL;
    }
    if (found == ADDRESS_NONE) return TARVEX_ENONAME;
    if (address) *address = found;
    return 0;
}

u32 host_resolve_ipv4(const char* host, u32* address) {
    if (!host || !address) return TARVEX_EINVAL;
    u32 dotted;
    if (ipv4_parse(host, &dotted)) {
        *address = dotted;
        return 0;
    }
    struct event_base* base = loop_base_new();
    if (!base) return TARVEX_ENOMEM;
    resolver* r = resolver_new(base);
    if (!r) {
        event_base_free(base);
        return TARVEX_ENODSN;
    }
    u32 rc = resolver_lookup(r, host, address);
    resolver_free(r);
    event_base_free(base);
    return rc;
}
