// The slot operations in use: the server slots' own connection pools.
#include "engine/slot_ops.h"

#include <stddef.h>

#include "engine/slot_conn.h"
#include "engine/testing.h"
#include "transport/server_slot.h"

static const slot_ops pool_ops = {
    slot_conn_get, slot_conn_send, slot_stats_record, slot_conn_release, slot_conn_abandon,
};

static const slot_ops* current_ops = &pool_ops;

const slot_ops* slot_ops_get(void) { return current_ops; }

void slot_ops_test_install(const slot_ops* ops) { current_ops = ops ? ops : &pool_ops; }
