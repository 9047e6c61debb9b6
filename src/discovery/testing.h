// Test-only hooks of the configuration events and the tuning keys; never exported.
#ifndef TARVEX_DISCOVERY_TESTING_H
#define TARVEX_DISCOVERY_TESTING_H

#include "platform/platform.h"

// From now on every config_event_post is recorded and answered with
// result instead of being queued; the record starts empty.
void config_events_test_record(u32 result);
// Posting goes back to its normal course; the record is dropped.
void config_events_test_stop(void);
// How many posts were recorded, and the type of the index-th (0 when
// there is no such post). Only the first 64 types are kept.
u32 config_events_test_count(void);
u32 config_events_test_type(u32 index);

// The tuning keys as before any document: every value 0, every text
// freed, no key present.
void config_keys_test_reset(void);

#endif
