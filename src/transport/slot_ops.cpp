// The slot operations in use. Until the pooled connections are in place no
// connection can be had: a start finds no entry, so the engine reports the
// code for a missing connection; the other entries are then never reached
// with an entry and only keep the table whole.
#include "transport/slot_ops.h"

#include <stddef.h>

#include "transport/testing.h"

static slot_conn* no_conn_get(server_slot* slot, u32 tls) {
    (void)slot;
    (void)tls;
    return NULL;
}

static u32 no_conn_send(slot_conn* entry, request* req) {
    (void)entry;
    (void)req;
    return 107;
}

static void no_stats_record(slot_conn* entry, u32 code, u32 elapsed_ms) {
    (void)entry;
    (void)code;
    (void)elapsed_ms;
}

static void no_conn_release(slot_conn* entry) { (void)entry; }

static void no_conn_abandon(slot_conn* entry) { (void)entry; }

static const slot_ops default_ops = {
    no_conn_get, no_conn_send, no_stats_record, no_conn_release, no_conn_abandon,
};

static const slot_ops* current_ops = &default_ops;

const slot_ops* slot_ops_get(void) { return current_ops; }

void slot_ops_test_install(const slot_ops* ops) { current_ops = ops ? ops : &default_ops; }
