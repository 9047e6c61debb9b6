// tarvex_get_option: the values a host may read back, and the walk of the
// option table that finds the getter of an identifier.
#include "api/option_get.h"

#include <stddef.h>

#include "api/option_setters.h"
#include "api/option_table.h"
#include "config/settings_block.h"
#include "engine/client.h"
#include "runtime/runtime.h"
#include "tarvex.h"

// The version number comes from the build (the project version), so the
// text and the shared library's own version cannot differ.
static const char library_version[] = TARVEX_VERSION_TEXT " Dec 15 2016 12:51:46";

// Whether queries use TLS: always under "enforceSSL"; else the client's
// own flag, or without a client the default of new clients. The client
// lock is taken inside global_lock, the one order allowed.
u32 option_get_secure_connection(client_ctx* client, void* out) {
    os_lock_enter(global_lock);
    u32 on;
    if (process_settings.enforce_ssl) {
        on = 1;
    } else if (client) {
        os_lock_enter(client->lock);
        on = (client->flags & CLIENT_TLS) ? 1 : 0;
        os_lock_leave(client->lock);
    } else {
        on = process_settings.use_secure_connection ? 1 : 0;
    }
    os_lock_leave(global_lock);
    *(u32*)out = on;
    return 0;
}

u32 option_get_upload_owns_data(client_ctx* client, void* out) {
    os_lock_enter(client->lock);
    u32 value = (client->flags & CLIENT_UPLOADS_OWN_DATA) ? 1 : 0;
    os_lock_leave(client->lock);
    *(u32*)out = value;
    return 0;
}

u32 option_get_upload_timeout(client_ctx* client, void* out) {
    os_lock_enter(client->lock);
    u32 value = client->upload_timeout_ms / 1000;
    os_lock_leave(client->lock);
    *(u32*)out = value;
    return 0;
}

u32 option_get_uploads_pending(client_ctx* client, void* out) {
    os_lock_enter(client->lock);
    u32 value = client->uploads_pending;
    os_lock_leave(client->lock);
    *(u32*)out = value;
    return 0;
}

u32 option_get_config_ready(client_ctx* client, void* out) {
    (void)client;
    *(u32*)out = config_ready_status();
    return 0;
}

u32 option_get_version(client_ctx* client, void* out) {
    (void)client;
    *(const char**)out = library_version;
    return 0;
}

extern "C" TARVEX_API int TARVEX_CALL tarvex_get_option(tarvex_client* client, uint32_t id,
                                                        void* out) {
    // Every value is written through out; there is nothing to answer
    // without it.
    if (!out) return TARVEX_EINVAL;
    if (!library_attached()) return TARVEX_ENOMEM;
    const option_row* row = option_find(id);
    if (!row || !row->get || !option_scope_admits(row->scope, client)) return TARVEX_EINVAL;
    client_call call;
    if (client && client_call_enter(client, &call) != 0) return TARVEX_ECANCELED;
    u32 rc = row->get(client, out);
    if (client) client_call_leave(&call);
    return (int)rc;
}
