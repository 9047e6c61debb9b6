// Posting, merging and freeing configuration events.
#include "discovery/config_events.h"

#include <stdlib.h>

#include "discovery/config_session.h"
#include "discovery/config_thread.h"
#include "discovery/testing.h"
#include "runtime/runtime.h"

enum { RECORDED_TYPES_MAX = 64 };

// Test hook, guarded by global_lock: while recording, posts are only
// recorded and answered with recorded_result.
static u32 recording;
static u32 recorded_result;
static u32 recorded_count;
static u32 recorded_types[RECORDED_TYPES_MAX];

u32 config_event_post(u32 type) {
    if (!global_lock) return 0;  // not attached: no runtime to reach
    os_lock_enter(global_lock);
    if (recording) {
        if (recorded_count < RECORDED_TYPES_MAX) recorded_types[recorded_count] = type;
        recorded_count++;
        u32 rc = recorded_result;
        os_lock_leave(global_lock);
        return rc;
    }
    if (runtime_users.users == 0) {
        os_lock_leave(global_lock);
        return 0;
    }
    config_event* ev = (config_event*)malloc(sizeof *ev);
    if (!ev) {
        os_lock_leave(global_lock);
        return TARVEX_ENOMEM;
    }
    ev->type = type;
    list_add_tail(&config_events, &ev->links);
    u32 pending = global_flags & RUNTIME_CONFIG_PASS;
    global_flags |= RUNTIME_CONFIG_PASS;
    os_lock_leave(global_lock);
    if (pending) return CONFIG_POST_MERGED;
    return config_thread_start();
}

const char* config_event_name(u32 type) {
    switch (type) {
    case CONFIG_EVENT_REQUEST_ERROR: return "RequestError";
    case CONFIG_EVENT_SETTINGS_CHANGED: return "SettingsChanged";
    case CONFIG_EVENT_NETWORK_RENEWAL: return "NetworkRenewal";
    case CONFIG_EVENT_APPLICATION_INIT: return "ApplicationInit";
    default: return "TimerExpired";
    }
}

void config_events_drain(config_session* s, u32 reset_option) {
    list_link* l;
    while ((l = list_pop_front(&config_events)) != NULL) {
        config_event* ev = list_entry(l, config_event, links);
        if (ev->type == CONFIG_EVENT_APPLICATION_INIT || ev->type == CONFIG_EVENT_REQUEST_ERROR)
            s->flags &= ~(u32)SESSION_LAST_PASS_OK;
        if (ev->type == CONFIG_EVENT_SETTINGS_CHANGED) {
            if (reset_option & 1)
                s->flags |= SESSION_RESET_ON_FAILURE;
            else
                s->flags &= ~(u32)SESSION_RESET_ON_FAILURE;
        }
        if (ev->type < s->reason) s->reason = ev->type;
        free(ev);
    }
}

void config_events_free_all(void) {
    list_link* l;
    while ((l = list_pop_front(&config_events)) != NULL) free(list_entry(l, config_event, links));
}

// ---------------------------------------------------------------- test hooks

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

u32 config_events_test_count(void) { return global_lock_read(&recorded_count); }

u32 config_events_test_type(u32 index) {
    os_lock_enter(global_lock);
    u32 type = (index < recorded_count && index < RECORDED_TYPES_MAX) ? recorded_types[index] : 0;
    os_lock_leave(global_lock);
    return type;
}

u32 config_events_test_queued(void) {
    os_lock_enter(global_lock);
    u32 n = 0;
    for (list_link* l = config_events.next; l != &config_events; l = l->next) n++;
    os_lock_leave(global_lock);
    return n;
}
