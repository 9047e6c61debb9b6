// Test-only hooks of the transport; never exported.
#ifndef TARVEX_TRANSPORT_TESTING_H
#define TARVEX_TRANSPORT_TESTING_H

#include "platform/platform.h"

// Makes later resolvers read their name servers from the resolv.conf-style
// file at path ("nameserver 127.0.0.1:PORT" lines) instead of the machine's
// configuration; NULL restores the machine's. The text is copied.
void resolver_test_set_conf_path(const char* path);

// Replaces the function through which the slots' error thresholds post
// "RequestError" (NULL restores the slot events' own).
void slot_test_set_event_post(u32 (*post)(u32 type));

#endif
