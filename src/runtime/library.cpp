// The library's life in the host process: what attach sets up and what
// detach releases of the state that outlives the runtime.
#include <stddef.h>

#include "config/settings_block.h"
#include "config/settings_file.h"
#include "config/settings_path.h"
#include "foundation/event_base_factory.h"
#include "foundation/file_io.h"
#include "platform/platform.h"
#include "proxy/auth_worker.h"
#include "runtime/event_mailbox.h"
#include "runtime/runtime.h"
#include "runtime/runtime_configs.h"
#include "runtime/services.h"
#include "tarvex.h"
#include "tls/tls_state.h"
#include "transport/http_conn_auth_wait.h"

// The settings file's path, built once at attach.
static char settings_file_path[SETTINGS_PATH_MAX];

// The settings file's questions to the runtime; global_lock held or attach.
static u32 settings_runtime_started(void) { return runtime_users.users != 0; }
static u32 settings_config_current(void) { return current_config != NULL; }
static const settings_file_host settings_host = {settings_runtime_started, settings_config_current};

// Frees what a failed attach made, so that nothing is attached.
static void library_attach_undo(void) {
    mailbox_module_free();
    tls_lock_delete();
    os_event_destroy(runtime_event);
    runtime_event = NULL;
    os_lock_destroy(global_lock);
    global_lock = NULL;
}

u32 library_attach(void* module) {
    (void)module;
    settings_block defaults;
    settings_block_defaults(&defaults);
    global_lock = os_lock_create();
    runtime_event = os_event_create();
    u32 tls = tls_lock_create();
    u32 mailbox = mailbox_module_init();
    if (!global_lock || !runtime_event || tls != 0 || mailbox != 0) {
        library_attach_undo();
        return TARVEX_ENOMEM;
    }
    runtime_globals_clear();
    process_settings = defaults;
    os_event_lib_use_threads();
    // The library's own event library: it logs nowhere and never ends the
    // process over a base it cannot make.
    os_event_lib_set_log(loop_log_discard);
    event_lib_fatal_hook_install();
    settings_file_host_set(&settings_host);
    // The security packages' worker wakes a waiting connection through its
    // base's mailbox.
    http_conn_auth_wait_set_poster(mailbox_post_activate);
    // Attach succeeds with or without a settings file.
    if (settings_path_from_module(settings_file_path) == 0)
        config_file_load_at_attach(settings_file_path);
    return 0;
}

u32 library_attached(void) { return global_lock != NULL; }

// Runs under the loader lock, on any thread of the host, attached or not.
void library_thread_detach(void) { tls_thread_detach(); }

void library_detach(void) {
    if (!global_lock) return;  // never attached, or detached already
    // A host that exits without closing its clients detaches while the
    // runtime's threads still run: nothing they may touch is freed then.
    if (runtime_users.users != 0 ||
        (global_flags & (RUNTIME_STOPPING | RUNTIME_IO_LOOP_RUNNING | RUNTIME_TIMER_LOOP_RUNNING |
                         RUNTIME_CALLBACK_RUNNING | RUNTIME_CONFIG_PASS)))
        return;
    // The security packages' worker: a step still running is waited for.
    auth_worker_shutdown();
    os_event_destroy(runtime_event);
    runtime_event = NULL;
    os_lock_destroy(global_lock);
    global_lock = NULL;
    settings_strings_free(&process_settings);
    runtime_configs_release();
    const runtime_services* services = runtime_services_get();
    if (services && services->pending_requests_release) services->pending_requests_release();
    registry_free_all(&server_change_registry);
    registry_free_all(&server_outage_registry);
    mailbox_module_free();
    os_event_lib_shutdown();
    tls_cleanup();
    tls_lock_delete();
    file_replace_lock_free();
}
