// Copies of a server configuration.
#ifndef TARVEX_CONFIG_SERVER_CONFIG_COPY_H
#define TARVEX_CONFIG_SERVER_CONFIG_COPY_H

#include "config/server_config.h"

// A copy of the endpoints, thresholds, service sets, domain name and proxy
// of the source, with identity lines built anew from the current settings;
// no slots, usable bits 0, one reference. NULL when memory runs out. The
// caller holds global_lock.
server_config* server_config_clone(server_config* source);
// A configuration with only the source's proxy and identity lines.
server_config* server_config_proxy_copy(server_config* source);

#endif
