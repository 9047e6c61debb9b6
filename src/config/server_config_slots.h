// The server slots of a configuration: creation, choice per request path,
// closing.
#ifndef TARVEX_CONFIG_SERVER_CONFIG_SLOTS_H
#define TARVEX_CONFIG_SERVER_CONFIG_SLOTS_H

#include "config/server_config.h"

// The first and second slot for a request path: 0, 2 (a local set exists
// and does not hold the path; both outputs none) or 64 (no slot).
u32 server_config_pick_slots(server_config* config, const char* path, server_slot** first,
                             server_slot** second);
// One slot per endpoint that is set: 0, 22 (no primary host), 12 or the
// error of the primary or the fallback slot.
u32 server_config_create_slots(server_config* config);
// Closes every slot with the given flags (1: closing; 0: only free the
// idle connections).
void server_config_close_slots(server_config* config, u32 flags);

#endif
