// Snapshots of a slot's result counters and pool counts, with their reset.
#include "discovery/stats_snapshot.h"

#include <stdlib.h>
#include <string.h>

#include "config/endpoint.h"

u32 slot_stats_results(const slot_stats* s) {
    // Each count is a u32; their sum is taken in 64 bits and capped, so a
    // huge period never wraps below the minimum.
    u64 sum = (u64)s->ok + s->timeouts + s->errors + s->http404 + s->http4xx + s->http5xx;
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)sum;
}

static void pool_copy(const slot_pool* pool, stats_pool_counts* out) {
    out->open = pool->open;
    out->peak = pool->peak;
    out->created = pool->created;
}

static void pool_restart(slot_pool* pool) {
    slot_stats_init(&pool->stats);
    pool->peak = 0;
    pool->created = 0;
}

void slot_stats_snapshot(server_slot* slot, stats_snapshot* out, u32 min_results) {
    memset(out, 0, sizeof *out);
    if (!slot) return;
    os_lock_enter(slot->lock);
    const endpoint* ep = slot->ep;
    u64 results =
        (u64)slot_stats_results(&slot->plain.stats) + slot_stats_results(&slot->tls.stats);
    if (ep && ep->host && ep->host_length != 0 && results >= min_results) {
        out->name = (char*)malloc((size_t)ep->host_length + 1);
        if (out->name) {
            memcpy(out->name, ep->host, ep->host_length);
            out->name[ep->host_length] = '\0';
            out->name_length = ep->host_length;
            out->plain = slot->plain.stats;
            out->tls = slot->tls.stats;
            pool_copy(&slot->plain, &out->plain_pool);
            pool_copy(&slot->tls, &out->tls_pool);
            pool_restart(&slot->plain);
            pool_restart(&slot->tls);
        }
    }
    os_lock_leave(slot->lock);
}

void stats_snapshot_clear(stats_snapshot* snap) {
    free(snap->name);
    memset(snap, 0, sizeof *snap);
}
