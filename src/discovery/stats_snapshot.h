// One server slot's counters as taken for a statistics report. Taking a
// snapshot starts a new collection period for the slot.
#ifndef TARVEX_DISCOVERY_STATS_SNAPSHOT_H
#define TARVEX_DISCOVERY_STATS_SNAPSHOT_H

#include "platform/platform.h"
#include "transport/server_slot.h"

struct stats_pool_counts {
    u32 open;
    u32 peak;
    u32 created;
};

struct stats_snapshot {
    char* name;  // owned copy of the endpoint's host; NULL = no snapshot
    u32 name_length;
    slot_stats plain;
    slot_stats tls;
    stats_pool_counts plain_pool;
    stats_pool_counts tls_pool;
};

// The sum of the six result counts of a block.
u32 slot_stats_results(const slot_stats* stats);

// When the slot's endpoint has a host and its plain and TLS results add up
// to at least min_results: copies both blocks, the host and the pool counts
// into *out, then restarts both blocks and zeroes the peak and created
// counts (the open counts stay). Otherwise, and for a NULL slot, *out is
// left empty and nothing is reset; so also when the copy of the host cannot
// be made (the counters then keep running into the next report).
void slot_stats_snapshot(server_slot* slot, stats_snapshot* out, u32 min_results);
// Frees the name and empties the snapshot.
void stats_snapshot_clear(stats_snapshot* snap);

#endif
