// Applying the host security service's proxy settings to the process's
// settings.
#ifndef TARVEX_CONFIG_HOST_PROXY_APPLY_H
#define TARVEX_CONFIG_HOST_PROXY_APPLY_H

#include "platform/platform.h"

// Reads the proxy settings key from the file beside the settings file with
// the extension "proxykey" (the key's 56 bytes), asks the host security
// service for its proxy settings with it and, when they name a proxy host,
// makes host, user and password the "ProxyName", "ProxyUser" and
// "ProxyPass" settings. Without a key file (or with one of another size)
// the service is not asked: 2 (22 for a wrong size) and nothing changes.
// Otherwise the result of the service's read. The caller holds global_lock
// (or is at attach).
u32 host_proxy_settings_apply(void);

#endif
