// The first configuration of a freshly started library, built from the
// address in the "ipv4" file, so that the first queries reach a server
// before the first configuration pass has finished.
#ifndef TARVEX_CONFIG_LAST_IP_BOOTSTRAP_H
#define TARVEX_CONFIG_LAST_IP_BOOTSTRAP_H

#include "platform/platform.h"

struct server_config;

// Builds a one-server configuration from the settings and the remembered
// address, named by "BootstrapServer", with its slots, into *out (one
// reference, for the caller to make current). 0; 22 for a NULL out, a
// missing or invalid "ipv4" file or without a "BootstrapServer" (no slot
// could serve the address); 12 without memory. *out is NULL on failure.
// Called by the first client's init with global_lock held, when there is no
// current configuration, "UseLastIP" is on and no proxy is set.
u32 last_ip_bootstrap(struct server_config** out);

#endif
