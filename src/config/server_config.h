// Placeholder: replaced by the server configuration, which keeps the same
// names. Only what the runtime's stop and the library's detach use is here:
// the reference count and the list links through which the retired list
// holds a configuration.
#ifndef TARVEX_CONFIG_SERVER_CONFIG_H
#define TARVEX_CONFIG_SERVER_CONFIG_H

#include "foundation/list.h"
#include "platform/platform.h"

struct server_config {
    list_link links;  // node in the retired list
    os_lock* lock;
    u32 refs;  // under the lock
};

// A configuration with one reference; NULL without memory.
server_config* server_config_new(void);
// Each returns the count after the change; the last unref frees.
u32 server_config_ref(server_config* config);
u32 server_config_unref(server_config* config);

#endif
