// Detach while the runtime still has users: a host that exits without
// closing its clients must not pull the state from under the loop threads.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <sys/wait.h>
#  include <unistd.h>

#  include "support/loop_probe.h"
#  include "runtime/callback_thread.h"
#  include "runtime/runtime.h"
#  include "support/child_process.h"
#  include "support/library_state.h"

namespace {

void callback_noop(struct tarvex_response*, void*) {}

// In a child process, since detach ends the process-wide state.
TEST(LibraryDetach, WithUsersLeftTheThreadsGoOnWorking) {
    test_settings_reset();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (runtime_acquire() != 0) _exit(2);
        library_detach();
        os_lock_enter(global_lock);
        struct event_base* io = io_loop_base;
        os_lock_leave(global_lock);
        LoopProbe probe(io);
        if (mailbox_post_activate(probe.ev, EV_READ) != 0) _exit(3);
        if (!probe.wait_runs(1)) _exit(4);
        if (callback_queue_post_query(callback_noop, nullptr, nullptr) != 0) _exit(5);
        _exit(0);
    }
    EXPECT_TRUE(forked_child_exited(child, 0));
}

}  // namespace
#endif
