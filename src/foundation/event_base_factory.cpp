// Event bases made without the event library's environment variables, and
// the runtime's start hook.
#include "foundation/event_base_factory.h"

#include <event2/event.h>

struct event_base* loop_base_new(void) {
    struct event_config* config = event_config_new();
    if (!config) return nullptr;
    // The event library's environment variables are never read.
    event_config_set_flag(config, EVENT_BASE_FLAG_IGNORE_ENV);
    struct event_base* base = event_base_new_with_config(config);
    event_config_free(config);
    return base;
}

void runtime_start_hook(void) {}
