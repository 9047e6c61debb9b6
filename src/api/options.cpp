// tarvex_set_option and tarvex_set_optionv: the dispatch over the option
// identifiers. Process settings change under global_lock, client settings
// under the client lock, TLS settings under the TLS lock; a configuration
// event is posted only after every lock of the option has been released.
#include <stdarg.h>
#include <stddef.h>

#include "api/option_setters.h"
#include "config/settings_block.h"
#include "config/settings_file.h"
#include "discovery/config_events.h"
#include "engine/client.h"
#include "runtime/registry.h"
#include "runtime/runtime.h"
#include "tls/tls_session_cache.h"
#include "tls/tls_state.h"

enum { OPTION_ID_MAX = 33, UNCHANGED = 17 };

// The ms of an upload time budget of s seconds: 20000 for 0, and the
// largest budget the field holds for anything that would not fit in it.
static u32 upload_timeout_ms(u32 seconds) {
    if (seconds == 0) return CLIENT_UPLOAD_TIMEOUT_DEFAULT_MS;
    u64 ms = (u64)seconds * 1000u;
    return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)ms;
}

// Starts a configuration pass. A pass already pending (114) or a thread
// just started for it (115) counts as success; so does a runtime that is
// not running, for which posting does nothing.
static u32 option_post(u32 type) {
    u32 rc = config_event_post(type);
    return (rc == 114 || rc == 115) ? 0 : rc;
}

static u32 option_post_settings_changed(void) {
    return option_post(CONFIG_EVENT_SETTINGS_CHANGED);
}

// A settings setter under global_lock: unchanged gives 0 with no post, an
// error is returned as it is, a change posts.
static u32 option_settings_text(u32 (*setter)(const char*), const char* text) {
    os_lock_enter(global_lock);
    u32 rc = setter(text);
    os_lock_leave(global_lock);
    if (rc == UNCHANGED) return 0;
    if (rc != 0) return rc;
    return option_post_settings_changed();
}

// Option 12: the proxy, its user and its password in one step. The first
// error ends the step, keeping what was already replaced, without a post.
static u32 option_proxy_all(const char* name, const char* user, const char* pass) {
    u32 (*const setters[3])(const char*) = {proxy_name_set, proxy_user_set, proxy_password_set};
    const char* const texts[3] = {name, user, pass};
    u32 unchanged = 0;
    os_lock_enter(global_lock);
    for (u32 i = 0; i < 3; i++) {
        u32 rc = setters[i](texts[i]);
        if (rc == UNCHANGED) {
            unchanged++;
        } else if (rc != 0) {
            os_lock_leave(global_lock);
            return rc;
        }
    }
    os_lock_leave(global_lock);
    if (unchanged == 3) return 0;
    return option_post_settings_changed();
}

// Option 11: a settings file. Loading the file already loaded, unchanged
// since, gives 0 with no post.
static u32 option_config_file(const char* path) {
    os_lock_enter(global_lock);
    u32 rc = config_file_set(path);
    os_lock_leave(global_lock);
    if (rc == UNCHANGED) return 0;
    if (rc != 0) return rc;
    return option_post(CONFIG_EVENT_APPLICATION_INIT);
}

// Option 13: a pass refused for the old client identifier (20030) is tried
// again at once with the new one.
static u32 option_client_id(const char* text) {
    u32 status_before = 0;
    u32 rc = client_id_set(text, &status_before);
    if (rc != 0) return rc;
    return status_before == 20030 ? option_post_settings_changed() : 0;
}

// Options 17 and 18: after a CA location was set, a pass is started when
// the last one failed, whether or not the location changed.
static u32 option_ca_location(u32 (*setter)(const char*), const char* path) {
    u32 rc = setter(path);
    if (rc != 0) return rc;
    os_lock_enter(global_lock);
    u32 status = last_config_status;
    os_lock_leave(global_lock);
    return status != 0 ? option_post_settings_changed() : 0;
}

static u32 option_registry_add(registry* reg, va_list args) {
    registry_fn fn = va_arg(args, registry_fn);
    void* arg = va_arg(args, void*);
    return registry_add(reg, fn, arg);
}

static u32 option_registry_remove(registry* reg, va_list args) {
    registry_fn fn = va_arg(args, registry_fn);
    return registry_remove(reg, fn);
}

static u32 option_callback_thread(u32 on) {
    os_lock_enter(global_lock);
    u32 rc = 16;
    if (runtime_users.users == 0) {
        process_settings.use_callback_thread = on ? 1 : 0;
        rc = 0;
    }
    os_lock_leave(global_lock);
    return rc;
}

static u32 option_set(client_ctx* client, u32 id, va_list args) {
    switch (id) {
    case 1: {
        u32 on = va_arg(args, u32);
        if (client)
            client_tls_set(client, on);
        else
            settings_secure_set(on);
        return 0;
    }
    case 2:
        return option_settings_text(proxy_name_set, va_arg(args, const char*));
    case 3:
        return option_settings_text(proxy_user_set, va_arg(args, const char*));
    case 4:
        return option_settings_text(proxy_password_set, va_arg(args, const char*));
    case 6:
        return option_settings_text(bootstrap_server_set, va_arg(args, const char*));
    case 7:
    case 8:
    case 15:
        return 38;
    case 9:
        return option_registry_add(&server_change_registry, args);
    case 10:
        return option_registry_remove(&server_change_registry, args);
    case 11:
        return option_config_file(va_arg(args, const char*));
    case 12: {
        const char* name = va_arg(args, const char*);
        const char* user = va_arg(args, const char*);
        const char* pass = va_arg(args, const char*);
        return option_proxy_all(name, user, pass);
    }
    case 13:
        return option_client_id(va_arg(args, const char*));
    case 14: {
        u32 on = va_arg(args, u32);
        if (!client) return 22;
        client_flag_set(client, CLIENT_UPLOADS_OWN_DATA, on);
        return 0;
    }
    case 16: {
        u32 seconds = va_arg(args, u32);
        if (!client) return 22;
        os_lock_enter(client->lock);
        client->upload_timeout_ms = upload_timeout_ms(seconds);
        os_lock_leave(client->lock);
        return 0;
    }
    case 17:
        return option_ca_location(tls_ca_file_set, va_arg(args, const char*));
    case 18:
        return option_ca_location(tls_ca_dir_set, va_arg(args, const char*));
    case 19:
        return tls_validation_set(va_arg(args, u32));
    case 20: {
        // Only the option's own flag is read: the slot after it belongs to
        // the caller, not to "UseLastIP".
        u32 on = va_arg(args, u32);
        if (client)
            client_plain_uploads_set(client, on);
        else
            settings_plain_uploads_set(on);
        return 0;
    }
    case 21: {
        u32 on = va_arg(args, u32);
        os_lock_enter(global_lock);
        process_settings.use_last_ip = on ? 1 : 0;
        os_lock_leave(global_lock);
        return 0;
    }
    case 23: {
        u32 on = va_arg(args, u32);
        if (client) client_flag_set(client, CLIENT_WAIT_FOR_UPLOADS, on);
        return option_post_settings_changed();
    }
    case 24:
        return option_registry_add(&server_outage_registry, args);
    case 25:
        return option_registry_remove(&server_outage_registry, args);
    case 26:
        return option_post_settings_changed();
    case 27: {
        u32 on = va_arg(args, u32);
        os_lock_enter(global_lock);
        process_settings.reset_on_failure = on ? 1 : 0;
        os_lock_leave(global_lock);
        return 0;
    }
    case 28: {
        const char* text = va_arg(args, const char*);
        if (!client) return 22;
        return client_fixed_server_set(client, text);
    }
    case 29: {
        u32 on = va_arg(args, u32);
        if (client) return 22;
        return option_callback_thread(on);
    }
    case 30: {
        tarvex_release_callback fn = va_arg(args, tarvex_release_callback);
        void* ctx = va_arg(args, void*);
        if (!client) return 22;
        os_lock_enter(client->lock);
        client->release_cb = fn;
        client->release_ctx = ctx;
        os_lock_leave(client->lock);
        return 0;
    }
    case 32:
        return tls_strong_ciphers_set(va_arg(args, u32));
    case 33:
        return tls_session_cache_enable(va_arg(args, u32));
    default:
        // 5 has no effect, 22 and 31 can only be read, and everything
        // outside 1 to 33 is no option.
        return 22;
    }
}

extern "C" {

TARVEX_API int TARVEX_CALL tarvex_set_optionv(tarvex_client* client, uint32_t id, va_list args) {
    if (id < 1 || id > OPTION_ID_MAX) return 22;
    if (!library_attached()) return 12;
    va_list copy;
    va_copy(copy, args);
    u32 rc = option_set(client, id, copy);
    va_end(copy);
    return (int)rc;
}

TARVEX_API int TARVEX_CALL tarvex_set_option(tarvex_client* client, uint32_t id, ...) {
    va_list args;
    va_start(args, id);
    int rc = tarvex_set_optionv(client, id, args);
    va_end(args);
    return rc;
}

}  // extern "C"
