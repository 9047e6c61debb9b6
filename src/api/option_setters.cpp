// Process-wide setters of the options.
#include "api/option_setters.h"

#include <stdlib.h>
#include <string.h>

#include "config/header_value.h"
#include "config/server_config.h"
#include "config/settings_block.h"
#include "engine/client.h"
#include "engine/config_install.h"
#include "runtime/runtime.h"

void settings_secure_set(u32 on) {
    os_lock_enter(global_lock);
    process_settings.use_secure_connection = on ? 1 : 0;
    os_lock_leave(global_lock);
}

void settings_plain_uploads_set(u32 on) {
    os_lock_enter(global_lock);
    if (on)
        global_flags |= RUNTIME_PLAIN_UPLOADS;
    else
        global_flags &= ~(u32)RUNTIME_PLAIN_UPLOADS;
    // Only the uploads' flags: "UseSecureConnection" stays as it is, since
    // turning it on here would send every later client's queries and the
    // configuration passes over TLS, which plain servers never answer.
    for (list_link* l = client_list.next; l != &client_list; l = l->next) {
        client_ctx* client = list_entry(l, client_ctx, links);
        client_plain_uploads_set(client, on);
    }
    os_lock_leave(global_lock);
}

u32 client_id_set(const char* text, u32* status_before) {
    char* copy = NULL;
    if (text) {
        if (header_value_check(text) != 0) return TARVEX_EINVAL;
        size_t len = strlen(text);
        copy = (char*)malloc(len + 1);
        if (!copy) return TARVEX_ENOMEM;
        memcpy(copy, text, len + 1);
    }
    os_lock_enter(global_lock);
    if (status_before) *status_before = last_config_status;
    char* old = process_settings.client_id;
    process_settings.client_id = copy;
    os_lock_leave(global_lock);
    free(old);
    // Requests submitted from now on carry the new identifier.
    config_rebuild();
    return 0;
}

u32 config_ready_status(void) {
    os_lock_enter(global_lock);
    u32 rc = server_config_ready(current_config);
    os_lock_leave(global_lock);
    return rc;
}
