// Test-only hooks of the transport; never exported.
#ifndef TARVEX_TRANSPORT_TESTING_H
#define TARVEX_TRANSPORT_TESTING_H

#include "platform/platform.h"
#include "engine/slot_ops.h"

// Makes later resolvers read their name servers from the resolv.conf-style
// file at path ("nameserver 127.0.0.1:PORT" lines) instead of the machine's
// configuration; NULL restores the machine's. The text is copied.
void resolver_test_set_conf_path(const char* path);

// Replaces the slot operations (NULL restores the library's own). Only
// while the runtime is stopped: the I/O loop reads the table unlocked.
void slot_ops_test_install(const slot_ops* ops);

// Replaces the function through which the slots' error thresholds post
// "RequestError" (NULL restores config_event_post).
void slot_test_set_event_post(u32 (*post)(u32 type));

#endif
