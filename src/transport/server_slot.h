// The per-endpoint server slot of a server configuration: its lock, a pool
// of idle connections per class (plain and TLS) with their result
// statistics, and the slot's flags.
#ifndef TARVEX_TRANSPORT_SERVER_SLOT_H
#define TARVEX_TRANSPORT_SERVER_SLOT_H

#include "config/endpoint.h"
#include "foundation/list.h"
#include "platform/platform.h"
#include "foundation/public_types.h"

struct server_config;
struct http_conn;
struct request;

// Slot flags.
enum {
    SLOT_CLOSING = 0x1,    // connections given back are freed, not pooled
    SLOT_SECONDARY = 0x2,  // its connections send "X-Tarvex-Fallback: 1"
    SLOT_FALLBACK = 0x8,   // fallback tier: no error thresholds
};

// Result counters of one connection class.
struct slot_stats {
    u32 ok;
    u32 timeouts;
    u32 errors;
    u32 http404;
    u32 http4xx;
    u32 http5xx;
    u64 total_ms;      // summed over the results that carry a time
    u32 start_tick;    // when the block was started or restarted
    u32 consecutive_errors;
};

// One connection class of a slot.
struct slot_pool {
    list_link idle;    // slot_conn entries ready for reuse, oldest first
    slot_stats stats;
    u32 open;          // connections of this class that exist
    u32 peak;          // highest open count since the last snapshot
    u32 created;       // connections opened since the last snapshot
};

struct server_slot {
    os_lock* lock;     // guards both pools, the counters and the flags
    slot_pool plain;
    slot_pool tls;
    u32 flags;
    server_config* config;  // the owner; not a reference
    endpoint* ep;           // inside the owning configuration
};

// One pooled connection.
struct slot_conn {
    list_link links;   // slot idle list while idle, client in-flight list while busy
    server_slot* slot;
    request* req;      // borrowed; none while idle
    http_conn* conn;   // owned
};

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
// Binds the request to the entry and starts the exchange on io_loop_base:
// 0, after which slot_conn_done completes it once, or the send's error,
// after which nothing follows.
u32 slot_conn_send(slot_conn* entry, request* req);
// Pools the entry's connection in its class's idle list, or frees it when
// it was idle already, is not connected, is unusable or the slot closes.
void slot_conn_release(slot_conn* entry);
// The completion callback of every slot connection.
void slot_conn_done(http_conn* conn, u32 code, response* resp);
// Marks the entry's connection as timed out, so that it is freed when it
// is given back.
void slot_conn_abandon(slot_conn* entry);

// Counts a result in the block of the entry's class and, outside the slot
// lock, applies the error thresholds to the run.
void slot_stats_record(slot_conn* entry, u32 code, u32 elapsed_ms);
// At a run that equals the benchmark threshold: "RequestError"; at one that
// equals the disable threshold: the slot is disabled, and when no usable
// slot is left the outage registry runs. No lock held.
void slot_error_threshold(server_slot* slot, u32 run);
#endif
