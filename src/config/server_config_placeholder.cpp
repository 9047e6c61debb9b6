// Placeholder: replaced by the server configuration. A configuration here
// is only its reference count; it has no slots to close.
#include <stdlib.h>

#include "config/server_config.h"
#include "config/server_config_slots.h"

server_config* server_config_new(void) {
    server_config* c = (server_config*)calloc(1, sizeof *c);
    if (!c) return NULL;
    c->lock = os_lock_create();
    if (!c->lock) {
        free(c);
        return NULL;
    }
    list_init(&c->links);
    c->refs = 1;
    return c;
}

u32 server_config_ref(server_config* config) {
    os_lock_enter(config->lock);
    u32 refs = ++config->refs;
    os_lock_leave(config->lock);
    return refs;
}

u32 server_config_unref(server_config* config) {
    os_lock_enter(config->lock);
    u32 refs = --config->refs;
    os_lock_leave(config->lock);
    if (refs == 0) {
        os_lock_destroy(config->lock);
        free(config);
    }
    return refs;
}

void server_config_close_slots(server_config* config, u32 flags) {
    (void)config;
    (void)flags;
}
