// tarvex_get_option: the values a host may read back.
#include <stddef.h>

#include "api/option_setters.h"
#include "config/settings_block.h"
#include "engine/client.h"
#include "runtime/runtime.h"

static const char library_version[] = "2.2.2.38418 Dec 15 2016 12:51:46";

// Whether queries use TLS: always under "enforceSSL"; else the client's
// own flag, or without a client the default of new clients. The client
// lock is taken inside global_lock, the one order allowed.
static u32 option_tls_in_use(client_ctx* client) {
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
    return on;
}

// A value of the client read under its lock: 14, 16 and 22.
static u32 option_client_value(client_ctx* client, u32 id) {
    os_lock_enter(client->lock);
    u32 value;
    if (id == 14)
        value = (client->flags & CLIENT_UPLOADS_OWN_DATA) ? 1 : 0;
    else if (id == 16)
        value = client->upload_timeout_ms / 1000;
    else
        value = client->uploads_pending;
    os_lock_leave(client->lock);
    return value;
}

extern "C" TARVEX_API int TARVEX_CALL tarvex_get_option(tarvex_client* client, uint32_t id,
                                                        void* out) {
    // Every value is written through out; there is nothing to answer
    // without it.
    if (!out) return 22;
    if (!library_attached()) return 12;
    u32 value;
    switch (id) {
    case 1:
        value = option_tls_in_use(client);
        break;
    case 14:
    case 16:
    case 22:
        if (!client) return 22;
        value = option_client_value(client, id);
        break;
    case 31:
        value = config_ready_status();
        break;
    case 0x80000000u:
        *(const char**)out = library_version;
        return 0;
    default:
        return 22;
    }
    *(u32*)out = value;
    return 0;
}
