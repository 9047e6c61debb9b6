// Configuration events and the configuration thread.
#ifndef TARVEX_DISCOVERY_CONFIG_EVENTS_H
#define TARVEX_DISCOVERY_CONFIG_EVENTS_H

#include "platform/platform.h"

enum {
    CONFIG_EVENT_REQUEST_ERROR = 1,
    CONFIG_EVENT_SETTINGS_CHANGED = 2,
    CONFIG_EVENT_TIMER_EXPIRED = 3,
    CONFIG_EVENT_NETWORK_RENEWAL = 4,
    CONFIG_EVENT_APPLICATION_INIT = 5,
};

// Queues a configuration event for the configuration thread. Any thread, no
// lock held. 0 when the runtime has no users; 12; 114 merged into a pending
// pass; 115 the thread was started; 20024.
u32 config_event_post(u32 type);
// Unlinks and frees every queued event; the runtime's stop, after the
// configuration thread has ended.
void config_events_free_all(void);

#endif
