#include "library_state.h"

#include <mutex>

#include "config/settings_block.h"
#include "platform/platform.h"
#include "runtime/runtime.h"

void test_library_attach(void) {
    static std::once_flag once;
    std::call_once(once, [] { library_attach(nullptr); });
}

void test_settings_reset(void) {
    test_library_attach();
    os_lock_enter(global_lock);
    settings_strings_free(&process_settings);
    settings_block_defaults(&process_settings);
    os_lock_leave(global_lock);
}
