// The exported functions of a library without its process state (an attach
// that failed, or after detach): they answer 12 instead of reaching for a
// lock that does not exist, and a second detach finds nothing to release.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <unistd.h>

#  include "runtime/runtime.h"
#  include "support/child_process.h"
#  include "support/library_state.h"
#  include "tarvex.h"

namespace {

// In a child process, since detach ends the process-wide state.
TEST(Unattached, ExportedFunctionsAnswer12) {
    test_settings_reset();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        library_detach();
        if (library_attached()) _exit(2);
        tarvex_client* client = reinterpret_cast<tarvex_client*>(1);
        if (tarvex_init(&client) != 12 || client != nullptr) _exit(3);
        if (tarvex_set_option(nullptr, TARVEX_OPT_SECURE_CONNECTION, 1) != 12) _exit(4);
        uint32_t value = 0;
        if (tarvex_get_option(nullptr, TARVEX_OPT_SECURE_CONNECTION, &value) != 12) _exit(5);
        library_detach();  // nothing left to release
        _exit(0);
    }
    EXPECT_TRUE(forked_child_exited(child, 0));
}

}  // namespace
#endif
