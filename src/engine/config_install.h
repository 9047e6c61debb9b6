// Installing a server configuration as current_config and retiring the one
// it replaces.
//
// A replaced configuration moves to retired_configs; 2 s and 500 us later
// one run of the retirement timer on the I/O loop closes the slots of every
// configuration that waits there, oldest first, pushes a last statistics
// report for each and drops the list's reference. Requests, connections
// and upload jobs that still hold a reference keep a configuration alive
// until they end. current_config, retired_configs and retired_config_timer
// (declared with the runtime's globals) change only under global_lock.
#ifndef TARVEX_ENGINE_CONFIG_INSTALL_H
#define TARVEX_ENGINE_CONFIG_INSTALL_H

#include "platform/platform.h"

struct server_config;

// Makes config current_config, taking over the caller's reference, after
// creating its slots (config has none yet). The configuration it replaces
// is retired. Keeps the "ipv4" file in step: deleted when "enforceSSL" is
// on; otherwise, when "UseLastIP" is on and config uses no proxy, rewritten
// with config's primary address. Nothing is reported: always 0. Called
// without any library lock held.
u32 config_install(struct server_config* config);

// Installs a copy of the current configuration whose identity header lines
// are built anew from the settings. No current configuration, or a copy
// that cannot be made: nothing changes. Called without any library lock.
void config_rebuild(void);

// Arms the retirement timer on the I/O loop unless one is armed, the
// runtime is stopping or no runtime runs. Always 0.
u32 retired_timer_arm(void);

#endif
