// Configuration events: why a configuration pass is wanted. Any thread
// posts one; the configuration thread merges every event queued when a pass
// begins into that pass, whose reason is the smallest type merged.
#ifndef TARVEX_DISCOVERY_CONFIG_EVENTS_H
#define TARVEX_DISCOVERY_CONFIG_EVENTS_H

#include "foundation/list.h"
#include "platform/platform.h"

struct config_session;

enum {
    CONFIG_EVENT_REQUEST_ERROR = 1,
    CONFIG_EVENT_SETTINGS_CHANGED = 2,
    CONFIG_EVENT_TIMER_EXPIRED = 3,
    CONFIG_EVENT_NETWORK_RENEWAL = 4,
    CONFIG_EVENT_APPLICATION_INIT = 5,
};

// Results of config_event_post besides 0, 12 and 20024.
enum {
    CONFIG_POST_MERGED = 114,   // a pass was pending: the event joins it
    CONFIG_POST_STARTED = 115,  // this post started the configuration thread
};

// One queued event, in config_events (runtime.h) under global_lock.
struct config_event {
    list_link links;
    u32 type;
};

// Queues a configuration event for the configuration thread. Any thread, no
// lock held. 0 when the runtime has no users (nothing queued); 12 without
// memory; 114 merged into a pending pass; 115 the thread was started;
// 20024 the thread could not be started (the event stays queued).
u32 config_event_post(u32 type);
// "RequestError", "SettingsChanged", "TimerExpired", "NetworkRenewal",
// "ApplicationInit" for 1 to 5; "TimerExpired" for anything else.
const char* config_event_name(u32 type);
// Merges and frees every queued event into the session: "ApplicationInit"
// and "RequestError" clear last_pass_ok, "SettingsChanged" sets
// reset_on_failure from bit 0 of reset_option, and the reason becomes the
// smallest type. global_lock held.
void config_events_drain(struct config_session* s, u32 reset_option);
// Unlinks and frees every queued event; the runtime's stop, after the
// configuration thread has ended, and a pass that cannot begin.
// global_lock held.
void config_events_free_all(void);

#endif
