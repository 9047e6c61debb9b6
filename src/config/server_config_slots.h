// Placeholder: replaced by the server configuration's slots.
#ifndef TARVEX_CONFIG_SERVER_CONFIG_SLOTS_H
#define TARVEX_CONFIG_SERVER_CONFIG_SLOTS_H

#include "config/server_config.h"

// Closes every slot with the given flags (1: closing; 0: only free the idle
// connections).
void server_config_close_slots(server_config* config, u32 flags);

#endif
