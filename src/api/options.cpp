// tarvex_set_option and tarvex_set_optionv: the option table and what each
// option does when it is set. Process settings change under global_lock,
// client settings under the client lock, TLS settings under the TLS lock; a
// configuration event is posted only after every lock of the option has
// been released.
#include <stdarg.h>
#include <stddef.h>

#include "api/option_get.h"
#include "api/option_setters.h"
#include "api/option_table.h"
#include "config/settings_block.h"
#include "config/settings_file.h"
#include "discovery/config_events.h"
#include "engine/client.h"
#include "runtime/registry.h"
#include "runtime/runtime.h"
#include "tarvex.h"
#include "tls/tls_session_cache.h"
#include "tls/tls_state.h"

// The ms of an upload time budget of s seconds: 20000 for 0, and the
// largest budget the field holds for anything that would not fit in it.
static u32 upload_timeout_ms(u32 seconds) {
    if (seconds == 0) return CLIENT_UPLOAD_TIMEOUT_DEFAULT_MS;
    u64 ms = (u64)seconds * 1000u;
    return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)ms;
}

// Starts a configuration pass. A pass already pending (TARVEX_EALREADY) or
// a thread just started for it (TARVEX_EINPROGRESS) counts as success; so
// does a runtime that is not running, for which posting does nothing.
static u32 option_post(u32 type) {
    u32 rc = config_event_post(type);
    return (rc == TARVEX_EALREADY || rc == TARVEX_EINPROGRESS) ? 0 : rc;
}

static u32 option_post_settings_changed(void) { return option_post(CONFIG_EVENT_SETTINGS_CHANGED); }

// A settings setter under global_lock: unchanged gives 0 with no post, an
// error is returned as it is, a change posts an event of the type given.
static u32 option_settings_text_post(u32 (*setter)(const char*), const char* text, u32 type) {
    os_lock_enter(global_lock);
    u32 rc = setter(text);
    os_lock_leave(global_lock);
    if (rc == SETTING_UNCHANGED) return 0;
    if (rc != 0) return rc;
    return option_post(type);
}

// The same, a change posting that the settings changed.
static u32 option_settings_text(u32 (*setter)(const char*), const char* text) {
    return option_settings_text_post(setter, text, CONFIG_EVENT_SETTINGS_CHANGED);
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

// A process setting of one byte, under global_lock.
static u32 option_settings_flag(u8* field, u32 on) {
    os_lock_enter(global_lock);
    *field = on ? 1 : 0;
    os_lock_leave(global_lock);
    return 0;
}

// ------------------------------------------------------------------ setters

// The setters of the options that hand their arguments on as they are, one
// per target: a settings text, a CA location, a TLS switch, a registry.
template <u32 (*setter)(const char*)> static u32 set_settings_text(client_ctx*, va_list* args) {
    return option_settings_text(setter, va_arg(*args, const char*));
}

template <u32 (*setter)(const char*)> static u32 set_ca_location(client_ctx*, va_list* args) {
    return option_ca_location(setter, va_arg(*args, const char*));
}

template <u32 (*setter)(u32)> static u32 set_tls_switch(client_ctx*, va_list* args) {
    return setter(va_arg(*args, u32));
}

template <registry* reg> static u32 set_registry_add(client_ctx*, va_list* args) {
    registry_fn fn = va_arg(*args, registry_fn);
    void* arg = va_arg(*args, void*);
    return registry_add(reg, fn, arg);
}

template <registry* reg> static u32 set_registry_remove(client_ctx*, va_list* args) {
    return registry_remove(reg, va_arg(*args, registry_fn));
}

// A switch of the client given, or of the process without a client. Only
// the option's own flag is read: for "PlainUploads" the slot after it
// belongs to the caller, not to "UseLastIP".
template <void (*client_set)(client_ctx*, u32), void (*process_set)(u32)>
static u32 set_client_or_process(client_ctx* client, va_list* args) {
    u32 on = va_arg(*args, u32);
    if (client)
        client_set(client, on);
    else
        process_set(on);
    return 0;
}

// The identifiers that exist but are not supported.
static u32 set_not_supported(client_ctx*, va_list*) { return TARVEX_ENOSYS; }

// A settings file. Loading the file already loaded, unchanged since, gives
// 0 with no post.
static u32 set_config_file(client_ctx*, va_list* args) {
    const char* path = va_arg(*args, const char*);
    return option_settings_text_post(config_file_set, path, CONFIG_EVENT_APPLICATION_INIT);
}

// The proxy, its user and its password in one step. The first error ends
// the step, keeping what was already replaced, without a post.
static u32 set_proxy(client_ctx*, va_list* args) {
    u32 (*const setters[3])(const char*) = {proxy_name_set, proxy_user_set, proxy_password_set};
    const char* texts[3];
    for (u32 i = 0; i < 3; i++) texts[i] = va_arg(*args, const char*);
    u32 unchanged = 0;
    os_lock_enter(global_lock);
    for (u32 i = 0; i < 3; i++) {
        u32 rc = setters[i](texts[i]);
        if (rc == SETTING_UNCHANGED) {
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

// A pass refused for the old client identifier (TARVEX_ECLIENTID) is tried
// again at once with the new one.
static u32 set_client_id(client_ctx*, va_list* args) {
    u32 status_before = 0;
    u32 rc = client_id_set(va_arg(*args, const char*), &status_before);
    if (rc != 0) return rc;
    return status_before == TARVEX_ECLIENTID ? option_post_settings_changed() : 0;
}

static u32 set_upload_owns_data(client_ctx* client, va_list* args) {
    client_flag_set(client, CLIENT_UPLOADS_OWN_DATA, va_arg(*args, u32));
    return 0;
}

static u32 set_upload_timeout(client_ctx* client, va_list* args) {
    u32 seconds = va_arg(*args, u32);
    os_lock_enter(client->lock);
    client->upload_timeout_ms = upload_timeout_ms(seconds);
    os_lock_leave(client->lock);
    return 0;
}

static u32 set_use_last_ip(client_ctx*, va_list* args) {
    return option_settings_flag(&process_settings.use_last_ip, va_arg(*args, u32));
}

static u32 set_wait_for_uploads(client_ctx* client, va_list* args) {
    u32 on = va_arg(*args, u32);
    if (client) client_flag_set(client, CLIENT_WAIT_FOR_UPLOADS, on);
    return option_post_settings_changed();
}

static u32 set_reconfigure(client_ctx*, va_list*) { return option_post_settings_changed(); }

static u32 set_reset_on_failure(client_ctx*, va_list* args) {
    u32 on = va_arg(*args, u32);
    os_lock_enter(global_lock);
    process_settings.reset_on_failure = on ? 1 : 0;
    os_lock_leave(global_lock);
    return 0;
}

static u32 set_fixed_server(client_ctx* client, va_list* args) {
    return client_fixed_server_set(client, va_arg(*args, const char*));
}

// Decides only whether the next runtime start creates the callback thread;
// refused while the runtime has users.
static u32 set_use_callback_thread(client_ctx*, va_list* args) {
    u32 on = va_arg(*args, u32);
    os_lock_enter(global_lock);
    u32 rc = TARVEX_EBUSY;
    if (runtime_users.users == 0) {
        process_settings.use_callback_thread = on ? 1 : 0;
        rc = 0;
    }
    os_lock_leave(global_lock);
    return rc;
}

static u32 set_upload_release(client_ctx* client, va_list* args) {
    tarvex_release_callback fn = va_arg(*args, tarvex_release_callback);
    void* ctx = va_arg(*args, void*);
    os_lock_enter(client->lock);
    client->release_cb = fn;
    client->release_ctx = ctx;
    os_lock_leave(client->lock);
    return 0;
}

// ------------------------------------------------------------------ the table

// The identifiers that tarvex_set_optionv takes; any other is refused
// before anything else is looked at.
enum : u32 {
    OPTION_SET_FIRST = TARVEX_OPT_SECURE_CONNECTION,
    OPTION_SET_LAST = TARVEX_OPT_SESSION_CACHE,
};

// Every identifier, ascending. The reserved identifier 5 and the get-only
// ones have no setter (22); every identifier without a row is no option.
static const option_row option_rows[] = {
    {TARVEX_OPT_SECURE_CONNECTION, OPTION_SCOPE_BOTH,
     set_client_or_process<client_tls_set, settings_secure_set>, option_get_secure_connection},
    {TARVEX_OPT_PROXY_NAME, OPTION_SCOPE_PROCESS, set_settings_text<proxy_name_set>, NULL},
    {TARVEX_OPT_PROXY_USER, OPTION_SCOPE_PROCESS, set_settings_text<proxy_user_set>, NULL},
    {TARVEX_OPT_PROXY_PASS, OPTION_SCOPE_PROCESS, set_settings_text<proxy_password_set>, NULL},
    {TARVEX_OPT_RESERVED_5, OPTION_SCOPE_PROCESS, NULL, NULL},
    {TARVEX_OPT_BOOTSTRAP_SERVER, OPTION_SCOPE_PROCESS, set_settings_text<bootstrap_server_set>,
     NULL},
    {TARVEX_OPT_RESERVED_7, OPTION_SCOPE_PROCESS, set_not_supported, NULL},
    {TARVEX_OPT_RESERVED_8, OPTION_SCOPE_PROCESS, set_not_supported, NULL},
    {TARVEX_OPT_SERVER_CHANGE_ADD, OPTION_SCOPE_PROCESS, set_registry_add<&server_change_registry>,
     NULL},
    {TARVEX_OPT_SERVER_CHANGE_REMOVE, OPTION_SCOPE_PROCESS,
     set_registry_remove<&server_change_registry>, NULL},
    {TARVEX_OPT_CONFIG_FILE, OPTION_SCOPE_PROCESS, set_config_file, NULL},
    {TARVEX_OPT_PROXY, OPTION_SCOPE_PROCESS, set_proxy, NULL},
    {TARVEX_OPT_CLIENT_ID, OPTION_SCOPE_PROCESS, set_client_id, NULL},
    {TARVEX_OPT_UPLOAD_OWNS_DATA, OPTION_SCOPE_CLIENT, set_upload_owns_data,
     option_get_upload_owns_data},
    {TARVEX_OPT_RESERVED_15, OPTION_SCOPE_PROCESS, set_not_supported, NULL},
    {TARVEX_OPT_UPLOAD_TIMEOUT, OPTION_SCOPE_CLIENT, set_upload_timeout, option_get_upload_timeout},
    {TARVEX_OPT_CA_FILE, OPTION_SCOPE_PROCESS, set_ca_location<tls_ca_file_set>, NULL},
    {TARVEX_OPT_CA_DIR, OPTION_SCOPE_PROCESS, set_ca_location<tls_ca_dir_set>, NULL},
    {TARVEX_OPT_CERT_VALIDATION, OPTION_SCOPE_PROCESS, set_tls_switch<tls_validation_set>, NULL},
    {TARVEX_OPT_PLAIN_UPLOADS, OPTION_SCOPE_BOTH,
     set_client_or_process<client_plain_uploads_set, settings_plain_uploads_set>, NULL},
    {TARVEX_OPT_USE_LAST_IP, OPTION_SCOPE_PROCESS, set_use_last_ip, NULL},
    {TARVEX_OPT_UPLOADS_PENDING, OPTION_SCOPE_CLIENT, NULL, option_get_uploads_pending},
    {TARVEX_OPT_WAIT_FOR_UPLOADS, OPTION_SCOPE_BOTH, set_wait_for_uploads, NULL},
    {TARVEX_OPT_SERVER_OUTAGE_ADD, OPTION_SCOPE_PROCESS, set_registry_add<&server_outage_registry>,
     NULL},
    {TARVEX_OPT_SERVER_OUTAGE_REMOVE, OPTION_SCOPE_PROCESS,
     set_registry_remove<&server_outage_registry>, NULL},
    {TARVEX_OPT_RECONFIGURE, OPTION_SCOPE_PROCESS, set_reconfigure, NULL},
    {TARVEX_OPT_RESET_ON_FAILURE, OPTION_SCOPE_PROCESS, set_reset_on_failure, NULL},
    {TARVEX_OPT_FIXED_SERVER, OPTION_SCOPE_CLIENT, set_fixed_server, NULL},
    {TARVEX_OPT_USE_CALLBACK_THREAD, OPTION_SCOPE_NO_CLIENT, set_use_callback_thread, NULL},
    {TARVEX_OPT_UPLOAD_RELEASE, OPTION_SCOPE_CLIENT, set_upload_release, NULL},
    {TARVEX_OPT_CONFIG_READY, OPTION_SCOPE_PROCESS, NULL, option_get_config_ready},
    {TARVEX_OPT_STRONG_CIPHERS, OPTION_SCOPE_PROCESS, set_tls_switch<tls_strong_ciphers_set>, NULL},
    {TARVEX_OPT_SESSION_CACHE, OPTION_SCOPE_PROCESS, set_tls_switch<tls_session_cache_enable>,
     NULL},
    {TARVEX_OPT_VERSION, OPTION_SCOPE_PROCESS, NULL, option_get_version},
};

const option_row* option_find(u32 id) {
    for (const option_row& row : option_rows)
        if (row.id == id) return &row;
    return NULL;
}

int option_scope_admits(u8 scope, const client_ctx* client) {
    if (scope == OPTION_SCOPE_CLIENT) return client != NULL;
    if (scope == OPTION_SCOPE_NO_CLIENT) return client == NULL;
    return 1;
}

extern "C" {

TARVEX_API int TARVEX_CALL tarvex_set_optionv(tarvex_client* client, uint32_t id, va_list args) {
    if (id < OPTION_SET_FIRST || id > OPTION_SET_LAST) return TARVEX_EINVAL;
    if (!library_attached()) return TARVEX_ENOMEM;
    const option_row* row = option_find(id);
    if (!row || !row->set || !option_scope_admits(row->scope, client)) return TARVEX_EINVAL;
    // A setter on a handle that tarvex_uninit closes meanwhile finishes
    // before the client is freed.
    client_call call;
    if (client && client_call_enter(client, &call) != 0) return TARVEX_ECANCELED;
    va_list copy;
    va_copy(copy, args);
    u32 rc = row->set(client, &copy);
    va_end(copy);
    if (client) client_call_leave(&call);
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
