// Placeholder: filled in with automatic configuration. No event is queued
// yet, so there is nothing to post or to free.
#include "discovery/config_events.h"

u32 config_event_post(u32 type) {
    (void)type;
    return 0;
}

void config_events_free_all(void) {}
