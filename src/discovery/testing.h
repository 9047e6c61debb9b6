// Test-only hooks of automatic configuration; never exported.
#ifndef TARVEX_DISCOVERY_TESTING_H
#define TARVEX_DISCOVERY_TESTING_H

#include "platform/platform.h"

struct config_session;

// From now on every config_event_post is recorded and answered with
// result instead of being queued; the record starts empty.
void config_events_test_record(u32 result);
// Posting goes back to its normal course; the record is dropped.
void config_events_test_stop(void);
// How many posts were recorded, and the type of the index-th (0 when
// there is no such post). Only the first 64 types are kept.
u32 config_events_test_count(void);
u32 config_events_test_type(u32 index);
// How many events wait in the queue now.
u32 config_events_test_queued(void);

// The next count starts of the configuration thread fail as if the thread
// could not be created.
void config_thread_test_fail_starts(u32 count);

// A pass body that replaces everything between the session's beginning
// (events drained) and the failure reset and session end; NULL restores
// the real pass. Its result is the pass's status.
typedef u32 (*config_pass_test_fn)(struct config_session* s);
void config_pass_test_set_body(config_pass_test_fn body);

// The tuning keys as before any document: every value 0, every text
// freed, no key present.
void config_keys_test_reset(void);

// The results of the network monitor's last address-list and routing
// notification requests (0 before the first; the pending result, 10035,
// when the request was taken).
void net_monitor_test_arm_results(u32* address_list, u32* routing);

#endif
