// The reference-counted runtime: start with the first user, stop with the
// last, start anew afterwards, and acquisitions that arrive during a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "config/settings_block.h"
#include "support/loop_probe.h"
#include "runtime/callback_thread.h"
#include "runtime/runtime.h"
#include "runtime/testing.h"
#include "support/eventually.h"
#include "support/library_state.h"

namespace {

struct Snapshot {
    u32 users, peak, flags;
    struct event_base* io;
    struct event_base* timer;
    bool threads;
};

Snapshot snapshot() {
    os_lock_enter(global_lock);
    Snapshot s{runtime_users.users, runtime_users.peak,
               global_flags,        io_loop_base,
               timer_loop_base,     io_loop_thread || timer_loop_thread || callback_thread};
    os_lock_leave(global_lock);
    return s;
}

// Runs a probe on the loop of base and returns the thread that ran it. The
// probe's event is freed by the loop (or by the stop) after its one run.
u32 thread_of_loop(struct event_base* base) {
    LoopProbe probe(base);
    EXPECT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ));
    EXPECT_TRUE(probe.wait_runs(1));
    mailbox_post_free(probe.ev);
    return probe.ran_on();
}

class RuntimeLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        test_settings_reset();
        ASSERT_EQ(0u, snapshot().users);
        // As a statistics report leaves them.
        os_lock_enter(global_lock);
        runtime_users.peak = 0;
        runtime_users.created = 0;
        os_lock_leave(global_lock);
    }
    void TearDown() override {
        while (snapshot().users != 0) runtime_release();
        test_settings_reset();
    }
};

const u32 kRunningBits =
    RUNTIME_IO_LOOP_RUNNING | RUNTIME_TIMER_LOOP_RUNNING | RUNTIME_CALLBACK_RUNNING;
const u32 kStopBits =
    kRunningBits | RUNTIME_STOPPING | RUNTIME_CALLBACK_ENDED | RUNTIME_INIT_WAITERS;

TEST_F(RuntimeLifecycle, StartsWithFirstUserStopsWithLastAndRestartsAnew) {
    u32 starts = runtime_test_start_count();
    ASSERT_EQ(0u, runtime_acquire());
    ASSERT_EQ(0u, runtime_acquire());
    EXPECT_EQ(starts + 1, runtime_test_start_count()) << "the second user starts nothing";

    Snapshot running = snapshot();
    EXPECT_EQ(2u, running.users);
    EXPECT_EQ(2u, running.peak);
    EXPECT_EQ(kRunningBits, running.flags & kStopBits);
    ASSERT_NE(nullptr, running.io);
    ASSERT_NE(nullptr, running.timer);
    u32 io_thread = thread_of_loop(running.io);
    u32 timer_thread = thread_of_loop(running.timer);
    EXPECT_NE(os_thread_id(), io_thread);
    EXPECT_NE(os_thread_id(), timer_thread);
    EXPECT_NE(io_thread, timer_thread);

    runtime_release();
    Snapshot one = snapshot();
    EXPECT_EQ(1u, one.users);
    EXPECT_EQ(kRunningBits, one.flags & kStopBits) << "the first release stops nothing";
    EXPECT_EQ(running.io, one.io);

    runtime_release();
    Snapshot stopped = snapshot();
    EXPECT_EQ(0u, stopped.users);
    EXPECT_EQ(0u, stopped.flags & kStopBits);
    EXPECT_EQ(nullptr, stopped.io);
    EXPECT_EQ(nullptr, stopped.timer);
    EXPECT_FALSE(stopped.threads);

    ASSERT_EQ(0u, runtime_acquire());
    EXPECT_EQ(starts + 2, runtime_test_start_count());
    Snapshot again = snapshot();
    EXPECT_EQ(kRunningBits, again.flags & kStopBits);
    ASSERT_NE(nullptr, again.io);
    EXPECT_NE(os_thread_id(), thread_of_loop(again.io));
    EXPECT_NE(os_thread_id(), thread_of_loop(again.timer));
    runtime_release();
    EXPECT_EQ(nullptr, snapshot().io);
}

TEST_F(RuntimeLifecycle, AcquisitionsDuringAStopReturnAfterItWithAFreshRuntime) {
    ASSERT_EQ(0u, runtime_acquire());
    u32 starts = runtime_test_start_count();

    // A client still listed holds the stop at its first wait.
    list_link client;
    list_init(&client);
    os_lock_enter(global_lock);
    list_add_tail(&client_list, &client);
    os_lock_leave(global_lock);

    std::thread stopper([] { runtime_release(); });
    ASSERT_TRUE(eventually([] { return (snapshot().flags & RUNTIME_STOPPING) != 0; },
                           std::chrono::seconds(60)));

    const int kWaiters = 4;
    std::atomic<int> returned{0};
    std::vector<u32> results(kWaiters, 99);
    std::vector<std::thread> acquirers;
    for (int i = 0; i < kWaiters; i++)
        acquirers.emplace_back([&, i] {
            results[i] = runtime_acquire();
            returned++;
        });
    ASSERT_TRUE(eventually(
        [] {
            os_lock_enter(global_lock);
            u32 n = init_waiters_count;
            os_lock_leave(global_lock);
            return n == (u32)kWaiters;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(0, returned.load()) << "nobody returns while the stop runs";
    EXPECT_NE(0u, snapshot().flags & RUNTIME_INIT_WAITERS);

    os_lock_enter(global_lock);
    list_del_init(&client);
    os_event_set(runtime_event);
    os_lock_leave(global_lock);

    stopper.join();
    for (auto& t : acquirers) t.join();
    EXPECT_EQ(kWaiters, returned.load());
    for (u32 r : results) EXPECT_EQ(0u, r);

    Snapshot after = snapshot();
    EXPECT_EQ((u32)kWaiters, after.users) << "each acquisition counted once";
    os_lock_enter(global_lock);
    EXPECT_EQ((u32)kWaiters + 1, runtime_users.created);
    os_lock_leave(global_lock);
    EXPECT_EQ(starts + 1, runtime_test_start_count()) << "one fresh start";
    EXPECT_EQ(kRunningBits, after.flags & kStopBits) << "the waiters' event is gone";
    os_lock_enter(global_lock);
    EXPECT_EQ(nullptr, init_waiters_event);
    EXPECT_EQ(0u, init_waiters_count);
    os_lock_leave(global_lock);
    ASSERT_NE(nullptr, after.io);
    EXPECT_NE(os_thread_id(), thread_of_loop(after.io));

    for (int i = 0; i < kWaiters; i++) runtime_release();
    EXPECT_EQ(0u, snapshot().flags & kStopBits);
}

TEST_F(RuntimeLifecycle, WithoutCallbackThreadTheQueueRefusesWork) {
    os_lock_enter(global_lock);
    process_settings.use_callback_thread = 0;
    os_lock_leave(global_lock);
    ASSERT_EQ(0u, runtime_acquire());
    Snapshot s = snapshot();
    EXPECT_EQ(0u, s.flags & (RUNTIME_CALLBACK_RUNNING | RUNTIME_CALLBACK_ENDED));
    // Nobody would run it: the caller is told to deliver itself.
    EXPECT_EQ(22u, callback_queue_post_query(nullptr, nullptr, nullptr));
    runtime_release();
    EXPECT_EQ(0u, snapshot().flags & kStopBits);
}

}  // namespace
