// The per-endpoint server slot of a server configuration: its lock, a pool
// of idle connections per class (plain and TLS) with their result
// statistics, and the slot's flags.
#ifndef TARVEX_TRANSPORT_SERVER_SLOT_H
#define TARVEX_TRANSPORT_SERVER_SLOT_H

#include "config/endpoint.h"
#include "foundation/list.h"
#include "foundation/public_types.h"
#include "platform/platform.h"

struct server_config;
struct http_conn;
struct request;

// Slot flags.
enum {
    SLOT_CLOSING = 0x1,    // connections given back are freed, not pooled
    SLOT_SECONDARY = 0x2,  // its connections send "X-Tarvex-Fallback: 1"
    SLOT_FALLBACK = 0x8,   // fallback tier: no error thresholds
};

// The configuration event that a benchmark threshold posts ("RequestError");
// the same number as the configuration events' own name for it.
enum { SLOT_EVENT_REQUEST_ERROR = 1 };

// Result counters of one connection class.
struct slot_stats {
    u32 ok;
    u32 timeouts;
    u32 errors;
    u32 http404;
    u32 http4xx;
    u32 http5xx;
    u64 total_ms;    // summed over the results that carry a time
    u32 start_tick;  // when the block was started or restarted
    u32 consecutive_errors;
};

// One connection class of a slot.
struct slot_pool {
    list_link idle;  // slot_conn entries ready for reuse, oldest first
    slot_stats stats;
    u32 open;     // connections of this class that exist
    u32 peak;     // highest open count since the last snapshot
    u32 created;  // connections opened since the last snapshot
};

struct server_slot {
    os_lock* lock;  // guards both pools, the counters and the flags
    slot_pool plain;
    slot_pool tls;
    u32 flags;
    server_config* config;  // the owner; not a reference
    endpoint* ep;           // inside the owning configuration
};

// One pooled connection.
struct slot_conn {
    list_link links;  // slot idle list while idle, client in-flight list while busy
    server_slot* slot;
    request* req;     // borrowed; none while idle
    http_conn* conn;  // owned
};

// What the slots tell the layers above them, handed down before the first
// slot connection is made (the runtime's first start). Without the record,
// or without a member, the slots tell nothing: a connection made then has
// no owner's callback and closes itself.
struct slot_events {
    // The completion callback of every slot connection made from now on:
    // the end of an exchange (with the request bound to the entry) and the
    // end of an idle connection (without one). On the connection's loop.
    void (*conn_done)(http_conn* conn, u32 code, response* resp);
    // A threshold disabled a slot and no usable slot is left. No lock held.
    void (*outage)(void);
    // A threshold posts a configuration event of the type. No lock held.
    u32 (*config_event)(u32 type);
};
// NULL removes the record.
void slot_events_set(const slot_events* events);
const slot_events* slot_events_get(void);

// Zeroes the counts, the total and the run, and stamps the start now.
void slot_stats_init(slot_stats* stats);

// A slot with empty pools, statistics started now, counts 0, flags 0:
// 0, 22 (an argument missing) or 12 (*out is NULL then).
u32 slot_new(server_slot** out, server_config* config, endpoint* ep);
// Sets the closing flag, frees the idle connections, the lock and the slot.
// NULL is ignored.
void slot_free(server_slot* slot);
// Under the slot lock frees the idle connections and ORs the flags (when
// not 0) into the slot's flags. NULL is ignored.
void slot_close(server_slot* slot, u32 flags);

// Connections. Taken, sent, completed and given back on the I/O loop.

// The longest-idle connection of the class (tls 1: TLS, 0: plain) or a new
// one, linked nowhere, or NULL (no slot, or no memory).
slot_conn* slot_conn_get(server_slot* slot, u32 tls);
// Pools the entry's connection in its class's idle list, or frees it when
// it was idle already, is not connected, is unusable or the slot closes.
void slot_conn_release(slot_conn* entry);
// Marks the entry's connection as timed out, so that it is freed when it
// is given back.
void slot_conn_abandon(slot_conn* entry);

// Counts a result in the block of the entry's class and, outside the slot
// lock, applies the error thresholds to the run.
void slot_stats_record(slot_conn* entry, u32 code, u32 elapsed_ms);
// At a run that equals the benchmark threshold: "RequestError"; at one that
// equals the disable threshold: the slot is disabled, and when no usable
// slot is left the outage is told. Both go through the slot events. No lock
// held.
void slot_error_threshold(server_slot* slot, u32 run);
#endif
