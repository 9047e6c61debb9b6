// The library's life in the host process: what attach sets up and what
// detach releases of the state that outlives the runtime.
#include <stddef.h>

#include "config/settings_block.h"
#include "config/settings_file.h"
#include "config/settings_path.h"
#include "discovery/stats_timer.h"
#include "platform/platform.h"
#include "runtime/event_mailbox.h"
#include "runtime/runtime.h"
#include "runtime/runtime_configs.h"
#include "tls/tls_state.h"

// The settings file's path, built once at attach.
static char settings_file_path[SETTINGS_PATH_MAX];

void library_attach(void* module) {
    (void)module;
    settings_block defaults;
    settings_block_defaults(&defaults);
    global_lock = os_lock_create();
    runtime_event = os_event_create();
    tls_lock_create();
    event_mailbox_module_init();
    runtime_globals_clear();
    process_settings = defaults;
    os_event_lib_use_threads();
    // Attach succeeds with or without a settings file.
    if (settings_path_from_module(settings_file_path) == 0) config_file_set(settings_file_path);
}

void library_detach(void) {
    // A host that exits without closing its clients detaches while the
    // runtime's threads still run: nothing they may touch is freed then.
    if (runtime_users.users != 0 ||
        (global_flags & (RUNTIME_STOPPING | RUNTIME_IO_LOOP_RUNNING | RUNTIME_TIMER_LOOP_RUNNING |
                         RUNTIME_CALLBACK_RUNNING | RUNTIME_CONFIG_PASS)))
        return;
    os_event_destroy(runtime_event);
    runtime_event = NULL;
    os_lock_destroy(global_lock);
    global_lock = NULL;
    settings_strings_free(&process_settings);
    runtime_configs_release();
    pending_requests_release();
    registry_free_all(&server_change_registry);
    registry_free_all(&server_outage_registry);
    event_mailbox_module_free();
    os_event_lib_shutdown();
    tls_cleanup();
    tls_lock_delete();
}
