// The state of one configuration pass and its candidate servers.
//
// One static session exists; the configuration thread uses it, and only the
// steps that name global_lock touch it under that lock (the drain of the
// configuration events and the bookkeeping at the end of a pass). The
// records, the event bases, the resolver and the pass configuration live
// from the beginning of a pass to its end; the intervals and the flag
// last_pass_ok outlast it.
#ifndef TARVEX_DISCOVERY_CONFIG_SESSION_H
#define TARVEX_DISCOVERY_CONFIG_SESSION_H

#include "config/endpoint.h"
#include "foundation/list.h"
#include "platform/platform.h"
#include "transport/request_desc.h"
#include "transport/server_slot.h"

struct event_base;
struct http_conn;
struct resolver;
struct server_config;

// config_session flags.
enum {
    SESSION_TLS = 1,                // the pass's discovery requests use TLS
    SESSION_LAST_PASS_OK = 2,       // the last pass that ended with no event queued succeeded
    SESSION_NEED_UUID = 4,          // no installation identifier when the pass began
    SESSION_KEEP_ORDER = 8,         // keep-order mode: no probes, servers in their order
    SESSION_RESET_ON_FAILURE = 16,  // a failed pass installs an empty configuration
};

enum {
    PROBE_BUDGET_MS = 1500,
    PROBE_BUDGET_TLS_MS = 2000,
    REFRESH_INTERVAL_DEFAULT_MS = 3300000,
    RETRY_INTERVAL_DEFAULT_MS = 60000,
    SERVER_NAME_MAX = 255,
};

// One candidate server of a pass, owned by the pass's list.
struct server_record {
    list_link links;       // document order; the selected pair is moved to the front
    endpoint ep;           // owned host copy; addr.addr 0xFFFFFFFF: no address yet
    http_conn* conn;       // while a request of the pass is in flight
    slot_stats counters;   // probe results
    request_desc request;  // what the record's connection sends
    u32 tier;              // 0 or 1
    u32 last_status;       // code of the last request sent for this record
};

struct config_session {
    struct event_base* pass_base;       // the pass's connections
    struct event_base* dns_base;        // the resolver
    struct resolver* resolver;          // NULL when the machine has no name server
    list_link records;                  // server_record, see above
    u32 tier0_good_servers;             // tier-0 servers that answered 3 probes of 3
    struct server_config* pass_config;  // proxy, identity lines, thresholds
    u32 reason;                         // the smallest type of the events merged
    char* static_list;                  // copy of "Servers" with "AutoConfigServer" off
    u8 benchmark_key_present;           // the document held "benchmark"
    u8 benchmark_key_value;             // its value (0 false, 1 true)
    u32 probe_budget_ms;
    u32 config_rtt_ms;  // last configuration-document exchange, 0 at the start
    struct hash_table* local_services;
    struct hash_table* remote_services;
    u32 refresh_interval_ms;  // outlasts the pass
    u32 retry_interval_ms;    // outlasts the pass
    u32 flags;                // SESSION_*
};

// The configuration thread's session.
extern config_session pass_session;

// Sets up the pass: event bases with their mailboxes, the resolver, the
// flags, the static list, the pass configuration (with its proxy address
// resolved) and the merged events. 0; 12 (event bases or the pass
// configuration cannot be made; with bases missing the queued events are
// dropped); or the proxy's error (22, 10005, 20020). On failure the session
// is ended already.
u32 config_session_begin(config_session* s);
// Frees the records (dropping the cached TLS sessions of every record from
// the third on), the resolver, the bases, the static list, the pass
// configuration and the service sets still held.
void config_session_end(config_session* s);

#endif
