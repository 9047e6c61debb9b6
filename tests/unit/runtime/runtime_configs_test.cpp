// What the runtime's stop and the library's detach do with the current and
// the retired server configurations.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include "config/server_config.h"
#include "runtime/runtime.h"
#include "support/child_process.h"
#include "support/library_state.h"

namespace {

// Installs cur as current_config and ret on the retired list, each keeping
// one reference of the test's own besides the global one.
void install(server_config* cur, server_config* ret) {
    server_config_ref(cur);
    server_config_ref(ret);
    os_lock_enter(global_lock);
    current_config = cur;
    list_add_tail(&retired_configs, &ret->links);
    os_lock_leave(global_lock);
}

TEST(RuntimeConfigs, StopReleasesRetiredAndKeepsTheCurrentOne) {
    test_settings_reset();
    server_config* cur = server_config_new();
    server_config* ret = server_config_new();
    ASSERT_TRUE(cur && ret);
    install(cur, ret);
    ASSERT_EQ(0u, runtime_acquire());
    runtime_release();
    os_lock_enter(global_lock);
    EXPECT_TRUE(list_empty(&retired_configs));
    EXPECT_EQ(cur, current_config) << "the next start uses it";
    current_config = nullptr;
    os_lock_leave(global_lock);
    EXPECT_EQ(0u, server_config_unref(ret)) << "the list's reference was dropped";
    EXPECT_EQ(1u, server_config_unref(cur));
    EXPECT_EQ(0u, server_config_unref(cur));
}

#if !defined(_WIN32)
// In a child process, since detach ends the process-wide state. A
// configuration retired while no runtime ran waits on the list until
// detach, which releases it with the current one.
TEST(RuntimeConfigs, DetachReleasesTheCurrentAndTheRetiredOnes) {
    test_settings_reset();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        server_config* cur = server_config_new();
        server_config* ret = server_config_new();
        if (!cur || !ret) _exit(2);
        install(cur, ret);
        library_detach();
        if (server_config_unref(cur) != 0) _exit(3);
        if (server_config_unref(ret) != 0) _exit(4);
        _exit(0);
    }
    EXPECT_TRUE(forked_child_exited(child, 0));
}
#endif

}  // namespace
