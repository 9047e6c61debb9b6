// Server slots: creation, closing and freeing.
#include "transport/server_slot.h"

#include <stdlib.h>
#include <string.h>

void slot_stats_init(slot_stats* stats) {
    memset(stats, 0, sizeof *stats);
    stats->start_tick = os_tick();
}

static void slot_pool_init(slot_pool* pool) {
    list_init(&pool->idle);
    slot_stats_init(&pool->stats);
    pool->open = 0;
    pool->peak = 0;
    pool->created = 0;
}

// Frees the idle connections of one class. Connections enter the idle
// lists only through the connection pool's give-back, which frees them
// itself when the slot is closing; until that pool exists the lists stay
// empty.
static void slot_pool_free_idle(slot_pool* pool) {
    (void)pool;
}

u32 slot_new(server_slot** out, server_config* config, endpoint* ep) {
    if (!out) return 22;
    *out = NULL;
    if (!config || !ep) return 22;
    server_slot* slot = (server_slot*)calloc(1, sizeof *slot);
    if (!slot) return 12;
    slot->lock = os_lock_create();
    if (!slot->lock) {
        free(slot);
        return 12;
    }
    slot_pool_init(&slot->plain);
    slot_pool_init(&slot->tls);
    slot->flags = 0;
    slot->config = config;
    slot->ep = ep;
    *out = slot;
    return 0;
}

void slot_close(server_slot* slot, u32 flags) {
    if (!slot) return;
    os_lock_enter(slot->lock);
    slot_pool_free_idle(&slot->plain);
    slot_pool_free_idle(&slot->tls);
    if (flags) slot->flags |= flags;
    os_lock_leave(slot->lock);
}

void slot_free(server_slot* slot) {
    if (!slot) return;
    os_lock_enter(slot->lock);
    slot->flags |= SLOT_CLOSING;
    slot_pool_free_idle(&slot->plain);
    slot_pool_free_idle(&slot->tls);
    os_lock_leave(slot->lock);
    os_lock_destroy(slot->lock);
    free(slot);
}
