// The server slots of a configuration.
#include "config/server_config_slots.h"

#include "config/service_set.h"
#include "transport/server_slot.h"

u32 server_config_pick_slots(server_config* config, const char* path, server_slot** first,
                             server_slot** second) {
    server_slot* a = NULL;
    server_slot* b = NULL;
    *first = NULL;
    *second = NULL;

    if (config->remote_services && service_set_match(config->remote_services, path)) {
        *first = config->slots[CONFIG_FALLBACK];
        *second = config->slots[CONFIG_FALLBACK2];
        return *first ? 0 : TARVEX_ENONET;
    }
    if (config->local_services && !service_set_match(config->local_services, path))
        return TARVEX_ENOENT;

    os_lock_enter(config->lock);
    u32 usable = config->usable;
    if (usable & CONFIG_USABLE_PRIMARY) {
        a = config->slots[CONFIG_PRIMARY];
        if (usable & CONFIG_USABLE_SECONDARY) b = config->slots[CONFIG_SECONDARY];
    } else if (usable & CONFIG_USABLE_SECONDARY) {
        a = config->slots[CONFIG_SECONDARY];
    } else {
        // Both slots disabled: local paths still go to the primary slot.
        a = config->slots[CONFIG_PRIMARY];
    }
    os_lock_leave(config->lock);

    *first = a;
    *second = a ? b : NULL;
    return a ? 0 : TARVEX_ENONET;
}

static int endpoint_is_set(const endpoint* ep) { return ep->host_length != 0 && ep->host != NULL; }

u32 server_config_create_slots(server_config* config) {
    u32 rc = 0;
    os_lock_enter(config->lock);
    endpoint* eps = config->endpoints;
    server_slot** slots = config->slots;
    if (!endpoint_is_set(&eps[CONFIG_PRIMARY])) {
        os_lock_leave(config->lock);
        return TARVEX_EINVAL;
    }
    rc = slot_new(&slots[CONFIG_PRIMARY], config, &eps[CONFIG_PRIMARY]);
    if (rc != 0) {
        os_lock_leave(config->lock);
        return rc;
    }
    config->usable |= CONFIG_USABLE_PRIMARY;

    if (endpoint_is_set(&eps[CONFIG_SECONDARY]) &&
        slot_new(&slots[CONFIG_SECONDARY], config, &eps[CONFIG_SECONDARY]) == 0) {
        config->usable |= CONFIG_USABLE_SECONDARY;
        slots[CONFIG_SECONDARY]->flags |= SLOT_SECONDARY;
    }

    if (endpoint_is_set(&eps[CONFIG_FALLBACK])) {
        rc = slot_new(&slots[CONFIG_FALLBACK], config, &eps[CONFIG_FALLBACK]);
        if (slots[CONFIG_FALLBACK]) slots[CONFIG_FALLBACK]->flags |= SLOT_FALLBACK;
        if (endpoint_is_set(&eps[CONFIG_FALLBACK2]) &&
            slot_new(&slots[CONFIG_FALLBACK2], config, &eps[CONFIG_FALLBACK2]) == 0)
            slots[CONFIG_FALLBACK2]->flags |= SLOT_SECONDARY | SLOT_FALLBACK;
    }
    os_lock_leave(config->lock);
    return rc;
}

void server_config_close_slots(server_config* config, u32 flags) {
    for (int i = 0; i < CONFIG_SLOT_COUNT; i++) slot_close(config->slots[i], flags);
}
