// Server slots: creation, closing and freeing, and their pools of idle
// connections per class, taken oldest first.
#include "transport/server_slot.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/locked_record.h"
#include "transport/http_conn.h"

static const slot_events* events;

void slot_events_set(const slot_events* e) { events = e; }

const slot_events* slot_events_get(void) { return events; }

static void slot_pool_init(slot_pool* pool) {
    list_init(&pool->idle);
    slot_stats_init(&pool->stats);
    pool->open = 0;
    pool->peak = 0;
    pool->created = 0;
}

static slot_pool* slot_pool_of(server_slot* slot, const http_conn* conn) {
    return (conn->flags & HTTP_CONN_TLS) ? &slot->tls : &slot->plain;
}

// Frees an entry and its connection; the slot lock is held.
static void slot_conn_free(server_slot* slot, slot_conn* entry) {
    slot_pool* pool = slot_pool_of(slot, entry->conn);
    if (pool->open > 0) pool->open--;
    http_conn_free(entry->conn);
    free(entry);
}

// Frees the idle connections of one class; the slot lock is held.
static void slot_pool_free_idle(server_slot* slot, slot_pool* pool) {
    list_link* node;
    while ((node = list_pop_front(&pool->idle)) != NULL)
        slot_conn_free(slot, list_entry(node, slot_conn, links));
}

u32 slot_new(server_slot** out, server_config* config, endpoint* ep) {
    if (!out) return TARVEX_EINVAL;
    *out = NULL;
    if (!config || !ep) return TARVEX_EINVAL;
    os_lock* lock;
    server_slot* slot = (server_slot*)locked_record_new(sizeof *slot, &lock);
    if (!slot) return TARVEX_ENOMEM;
    slot->lock = lock;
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
    slot_pool_free_idle(slot, &slot->plain);
    slot_pool_free_idle(slot, &slot->tls);
    if (flags) slot->flags |= flags;
    os_lock_leave(slot->lock);
}

void slot_free(server_slot* slot) {
    if (!slot) return;
    os_lock_enter(slot->lock);
    slot->flags |= SLOT_CLOSING;
    slot_pool_free_idle(slot, &slot->plain);
    slot_pool_free_idle(slot, &slot->tls);
    os_lock_leave(slot->lock);
    os_lock_destroy(slot->lock);
    free(slot);
}

// A new busy entry of the class; the slot lock is held.
static slot_conn* slot_conn_new(server_slot* slot, u32 tls) {
    slot_conn* entry = (slot_conn*)calloc(1, sizeof *entry);
    if (!entry) return NULL;
    if (http_conn_new(&entry->conn) != 0) {
        free(entry);
        return NULL;
    }
    list_init(&entry->links);
    entry->slot = slot;
    entry->req = NULL;
    u32 flags = tls ? (u32)HTTP_CONN_TLS : 0u;
    if (slot->flags & SLOT_SECONDARY) flags |= HTTP_CONN_SECOND_SERVER;
    http_conn_init(entry->conn, slot->ep, slot->config, flags);
    entry->conn->on_done = events ? events->conn_done : NULL;
    entry->conn->context = entry;
    slot_pool* pool = tls ? &slot->tls : &slot->plain;
    pool->open++;
    pool->created++;
    if (pool->open > pool->peak) pool->peak = pool->open;
    return entry;
}

slot_conn* slot_conn_get(server_slot* slot, u32 tls) {
    if (!slot) return NULL;
    slot_pool* pool = tls ? &slot->tls : &slot->plain;
    os_lock_enter(slot->lock);
    list_link* node = list_pop_front(&pool->idle);
    // A closing slot still makes connections; they are freed when given back.
    slot_conn* entry = node ? list_entry(node, slot_conn, links) : slot_conn_new(slot, tls);
    os_lock_leave(slot->lock);
    if (entry) entry->conn->flags &= ~(u32)HTTP_CONN_IDLE;
    return entry;
}

void slot_conn_release(slot_conn* entry) {
    http_conn* conn = entry->conn;
    server_slot* slot = entry->slot;
    int drop = (conn->flags & HTTP_CONN_IDLE) || !(conn->flags & HTTP_CONN_CONNECTED) ||
               (conn->flags & HTTP_CONN_UNUSABLE);
    entry->req = NULL;
    conn->flags |= HTTP_CONN_IDLE;
    conn->flags &= ~(u32)HTTP_CONN_RESENT;

    os_lock_enter(slot->lock);
    list_del_init(&entry->links);
    slot_pool* pool = slot_pool_of(slot, conn);
    if (!drop && !(slot->flags & SLOT_CLOSING)) {
        list_add_tail(&pool->idle, &entry->links);
        os_lock_leave(slot->lock);
        return;
    }
    if (pool->open > 0) pool->open--;
    os_lock_leave(slot->lock);
    // Outside the lock: the connection may hold the last reference on the
    // configuration, whose release frees this slot with its lock.
    http_conn_free(conn);
    free(entry);
}

void slot_conn_abandon(slot_conn* entry) {
    if (entry && entry->conn) entry->conn->flags |= HTTP_CONN_TIMED_OUT;
}
