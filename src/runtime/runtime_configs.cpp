// Server configurations at the runtime's stop and at detach.
#include "runtime/runtime_configs.h"

#include <stddef.h>

#include "config/server_config.h"
#include "config/server_config_slots.h"
#include "runtime/runtime.h"

// Empties the retired list from the front, closing each configuration's slots before dropping the
// list's reference to it. Stop and detach share this step, but only detach also gives up
// current_config.
static void retired_configs_release(void) {
    list_link* l;
    while ((l = list_pop_front(&retired_configs)) != NULL) {
        server_config* config = list_entry(l, server_config, links);
        server_config_close_slots(config, 1);
        server_config_unref(config);
    }
}

void runtime_configs_close_for_stop(void) {
    retired_configs_release();
    if (current_config) server_config_close_slots(current_config, 0);
}

void runtime_configs_release(void) {
    if (current_config) server_config_unref(current_config);
    // With the pointer cleared and the list emptied, a repeated call finds nothing to drop.
    current_config = NULL;
    retired_configs_release();
}
