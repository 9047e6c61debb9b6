// Test-only hooks of the transport; never exported.
#ifndef TARVEX_TRANSPORT_TESTING_H
#define TARVEX_TRANSPORT_TESTING_H

#include "transport/slot_ops.h"

// Replaces the slot operations (NULL restores the library's own). Only
// while the runtime is stopped: the I/O loop reads the table unlocked.
void slot_ops_test_install(const slot_ops* ops);

#endif
