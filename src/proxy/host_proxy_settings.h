// The proxy settings that a host security service keeps.
#ifndef TARVEX_PROXY_HOST_PROXY_SETTINGS_H
#define TARVEX_PROXY_HOST_PROXY_SETTINGS_H

// Reads the host security service's proxy settings and, when they name a
// proxy, makes them the process's proxy settings. global_lock held (or
// attach).
void host_proxy_settings_apply(void);

#endif
