#include "library_state.h"

#include <mutex>
#include <vector>

#include "api/library_wiring.h"
#include "config/server_config.h"
#include "config/settings_block.h"
#include "discovery/testing.h"
#include "foundation/list.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

void test_library_attach(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        library_attach(nullptr);
        // What tarvex_init hands down before the first start, so that tests
        // that start the runtime or the slots on their own see the same.
        library_wiring_install();
        // Tests run without configuration passes unless they ask for them
        // (config_events_test_stop): every post is only recorded.
        config_events_test_record(0);
    });
}

void test_settings_reset(void) {
    test_library_attach();
    os_lock_enter(global_lock);
    settings_strings_free(&process_settings);
    settings_block_defaults(&process_settings);
    os_lock_leave(global_lock);
}

void test_configs_drop(void) {
    os_lock_enter(global_lock);
    server_config* cur = current_config;
    current_config = nullptr;
    list_link* l;
    std::vector<server_config*> old;
    while ((l = list_pop_front(&retired_configs)) != nullptr)
        old.push_back(list_entry(l, server_config, links));
    os_lock_leave(global_lock);
    if (cur) server_config_unref(cur);
    for (server_config* c : old) server_config_unref(c);
}
