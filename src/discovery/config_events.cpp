// Placeholder: filled in with automatic configuration. No event is queued
// yet, so there is nothing to post or to free; tests may record the posts.
#include "discovery/config_events.h"

#include "discovery/testing.h"
#include "runtime/runtime.h"

enum { RECORDED_TYPES_MAX = 64 };

// Guarded by global_lock.
static u32 recording;
static u32 recorded_result;
static u32 recorded_count;
static u32 recorded_types[RECORDED_TYPES_MAX];

u32 config_event_post(u32 type) {
    if (!global_lock) return 0;  // not attached: no runtime to reach
    u32 rc = 0;
    os_lock_enter(global_lock);
    if (recording) {
        if (recorded_count < RECORDED_TYPES_MAX) recorded_types[recorded_count] = type;
        recorded_count++;
        rc = recorded_result;
    }
    os_lock_leave(global_lock);
    return rc;
}

void config_events_free_all(void) {}

void config_events_test_record(u32 result) {
    os_lock_enter(global_lock);
    recording = 1;
    recorded_result = result;
    recorded_count = 0;
    os_lock_leave(global_lock);
}

void config_events_test_stop(void) {
    os_lock_enter(global_lock);
    recording = 0;
    recorded_count = 0;
    os_lock_leave(global_lock);
}

u32 config_events_test_count(void) {
    os_lock_enter(global_lock);
    u32 count = recorded_count;
    os_lock_leave(global_lock);
    return count;
}

u32 config_events_test_type(u32 index) {
    os_lock_enter(global_lock);
    u32 type = (index < recorded_count && index < RECORDED_TYPES_MAX) ? recorded_types[index] : 0;
    os_lock_leave(global_lock);
    return type;
}
