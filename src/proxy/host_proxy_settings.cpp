// Placeholder: filled in with proxy support. Without it no host security
// service is asked and the settings stay as they are.
#include "proxy/host_proxy_settings.h"

void host_proxy_settings_apply(void) {}
