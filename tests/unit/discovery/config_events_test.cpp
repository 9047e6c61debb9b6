// Configuration events, the configuration thread and its timer, with the
// pass body replaced by a test body that records each pass's reason and
// can hold the pass until the test lets it end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "discovery/config_events.h"
#include "discovery/config_session.h"
#include "discovery/testing.h"
#include "runtime/runtime.h"
#include "support/library_state.h"

namespace {

struct pass_log {
    std::mutex m;
    std::condition_variable cv;
    std::vector<u32> reasons;
    std::vector<u32> flags;            // the session flags after the drain
    bool hold = false;                 // the next pass waits until released
    bool held = false;                 // a pass is waiting now
    std::vector<u32> statuses;         // status of pass i; 0 past the end
    size_t last_refresh = ~(size_t)0;  // from this pass on the refresh interval is 0
};

pass_log* log_;

u32 recording_body(config_session* s) {
    std::unique_lock<std::mutex> g(log_->m);
    size_t index = log_->reasons.size();
    log_->reasons.push_back(s->reason);
    log_->flags.push_back(s->flags);
    log_->cv.notify_all();
    if (log_->hold) {
        log_->held = true;
        log_->cv.notify_all();
        log_->cv.wait(g, [] { return !log_->hold; });
        log_->held = false;
    }
    // As a document would set it: on the configuration thread.
    if (index >= log_->last_refresh) s->refresh_interval_ms = 0;
    return index < log_->statuses.size() ? log_->statuses[index] : 0;
}

bool pass_pending() {
    os_lock_enter(global_lock);
    bool pending = (global_flags & RUNTIME_CONFIG_PASS) != 0;
    os_lock_leave(global_lock);
    return pending;
}

// Waits until no pass is pending and n passes ran.
bool wait_idle_after(pass_log& log, size_t n, int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard<std::mutex> g(log.m);
            if (log.reasons.size() >= n && !pass_pending()) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The intervals, as the configuration thread reads them: under global_lock.
void set_refresh_ms(u32 ms) {
    os_lock_enter(global_lock);
    pass_session.refresh_interval_ms = ms;
    os_lock_leave(global_lock);
}

void set_retry_ms(u32 ms) {
    os_lock_enter(global_lock);
    pass_session.retry_interval_ms = ms;
    os_lock_leave(global_lock);
}

bool timer_armed() {
    os_lock_enter(global_lock);
    bool armed = config_timer != nullptr;
    os_lock_leave(global_lock);
    return armed;
}

class ConfigEvents : public ::testing::Test {
protected:
    void SetUp() override {
        test_library_attach();
        config_events_test_stop();
        log_ = &log;
        config_pass_test_set_body(recording_body);
        set_refresh_ms(REFRESH_INTERVAL_DEFAULT_MS);
        set_retry_ms(RETRY_INTERVAL_DEFAULT_MS);
        ASSERT_EQ(runtime_acquire(), 0u);
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> g(log.m);
            log.hold = false;
            log.cv.notify_all();
        }
        runtime_release();
        config_pass_test_set_body(nullptr);
        config_thread_test_fail_starts(0);
        config_events_test_record(0);
    }
    void hold_next() {
        std::lock_guard<std::mutex> g(log.m);
        log.hold = true;
    }
    bool wait_held() {
        std::unique_lock<std::mutex> g(log.m);
        return log.cv.wait_for(g, std::chrono::seconds(10), [&] { return log.held; });
    }
    void release() {
        std::lock_guard<std::mutex> g(log.m);
        log.hold = false;
        log.cv.notify_all();
    }
    std::vector<u32> reasons() {
        std::lock_guard<std::mutex> g(log.m);
        return log.reasons;
    }
    pass_log log;
};

TEST_F(ConfigEvents, EventsPostedDuringAPassMergeIntoOneNextPassWithTheSmallestReason) {
    hold_next();
    EXPECT_EQ(config_event_post(CONFIG_EVENT_APPLICATION_INIT), 115u);
    ASSERT_TRUE(wait_held());
    EXPECT_EQ(config_event_post(CONFIG_EVENT_NETWORK_RENEWAL), 114u);
    EXPECT_EQ(config_event_post(CONFIG_EVENT_SETTINGS_CHANGED), 114u);
    EXPECT_EQ(config_event_post(CONFIG_EVENT_TIMER_EXPIRED), 114u);
    release();
    ASSERT_TRUE(wait_idle_after(log, 2));
    EXPECT_EQ(reasons(),
              (std::vector<u32>{CONFIG_EVENT_APPLICATION_INIT, CONFIG_EVENT_SETTINGS_CHANGED}));
    EXPECT_EQ(config_events_test_queued(), 0u);
    // Success: the refresh timer waits for the next pass.
    EXPECT_TRUE(timer_armed());
    os_lock_enter(global_lock);
    EXPECT_EQ(last_config_status, 0u);
    os_lock_leave(global_lock);
}

TEST_F(ConfigEvents, AFailedThreadStartMakesTheNextPostStartItAndThatPassDrainsBothEvents) {
    config_thread_test_fail_starts(1);
    EXPECT_EQ(config_event_post(CONFIG_EVENT_NETWORK_RENEWAL), 20024u);
    EXPECT_FALSE(pass_pending());
    EXPECT_EQ(config_events_test_queued(), 1u);
    EXPECT_EQ(config_event_post(CONFIG_EVENT_SETTINGS_CHANGED), 115u);
    ASSERT_TRUE(wait_idle_after(log, 1));
    EXPECT_EQ(reasons(), (std::vector<u32>{CONFIG_EVENT_SETTINGS_CHANGED}));
    EXPECT_EQ(config_events_test_queued(), 0u);
}

TEST_F(ConfigEvents, TheTimerPostsRequestErrorAfterAFailureAndTimerExpiredAfterSuccessOr20030) {
    // 12 fails: the retry timer posts "RequestError"; 20030 counts as
    // success for the timer: the refresh timer posts "TimerExpired".
    // The fourth pass succeeds with a refresh interval of 0: no timer
    // follows it, and the chain ends.
    log.statuses = {12, 20030, 0, 0};
    log.last_refresh = 3;
    set_retry_ms(30);
    set_refresh_ms(60);
    EXPECT_EQ(config_event_post(CONFIG_EVENT_APPLICATION_INIT), 115u);
    ASSERT_TRUE(wait_idle_after(log, 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(reasons(),
              (std::vector<u32>{CONFIG_EVENT_APPLICATION_INIT, CONFIG_EVENT_REQUEST_ERROR,
                                CONFIG_EVENT_TIMER_EXPIRED, CONFIG_EVENT_TIMER_EXPIRED}));
    EXPECT_FALSE(timer_armed());
}

TEST_F(ConfigEvents, ATimerThatFiresWhileAPassRearmsItIsFreedOnceAndNothingWaitsForTheOther) {
    // A 1 ms refresh timer fires again and again while passes end and arm
    // it anew; every other pass posts an event itself, so that the next
    // pass starts at once with the timer still armed. The chain is cut
    // after 60 passes; nothing may deadlock, leak or be freed twice.
    set_refresh_ms(1);
    EXPECT_EQ(config_event_post(CONFIG_EVENT_APPLICATION_INIT), 115u);
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) {
            (void)config_event_post(CONFIG_EVENT_NETWORK_RENEWAL);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (reasons().size() < 60 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop = true;
    poster.join();
    set_refresh_ms(0);
    EXPECT_GE(reasons().size(), 60u);
    // The next pass arms nothing; afterwards the chain is quiet.
    (void)config_event_post(CONFIG_EVENT_NETWORK_RENEWAL);
    ASSERT_TRUE(wait_idle_after(log, 61));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(wait_idle_after(log, 61));
    EXPECT_FALSE(timer_armed());
}

TEST_F(ConfigEvents, ARuntimeStopCompletesTheRunningPassAndArmsNoTimer) {
    hold_next();
    EXPECT_EQ(config_event_post(CONFIG_EVENT_APPLICATION_INIT), 115u);
    ASSERT_TRUE(wait_held());
    std::thread stopper([] { runtime_release(); });
    // The stop has taken the last user: posts queue nothing now.
    for (int i = 0; i < 1000; i++) {
        os_lock_enter(global_lock);
        u32 users = runtime_users.users;
        os_lock_leave(global_lock);
        if (users == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(config_event_post(CONFIG_EVENT_SETTINGS_CHANGED), 0u);
    EXPECT_EQ(config_events_test_queued(), 0u);
    release();
    stopper.join();
    EXPECT_FALSE(pass_pending());
    EXPECT_FALSE(timer_armed());
    EXPECT_EQ(reasons().size(), 1u);
    // TearDown releases once more: take the reference it gives back.
    ASSERT_EQ(runtime_acquire(), 0u);
}

TEST(ConfigEventsIdle, APostWithoutRuntimeUsersQueuesNothing) {
    test_library_attach();
    config_events_test_stop();
    EXPECT_EQ(config_event_post(CONFIG_EVENT_APPLICATION_INIT), 0u);
    EXPECT_EQ(config_events_test_queued(), 0u);
    EXPECT_FALSE(pass_pending());
    config_events_test_record(0);
}

// The drain alone: reason, last_pass_ok and reset_on_failure after the
// queued events, oldest first.
TEST(ConfigEventsDrain, TheDrainMergesFlagsAndReasonInQueueOrder) {
    test_library_attach();
    struct drain_case {
        std::vector<u32> types;
        u32 reset_option;
        u32 flags_before;
        u32 reason;
        u32 flags_after;
    };
    const u32 ok = SESSION_LAST_PASS_OK, reset = SESSION_RESET_ON_FAILURE;
    const drain_case cases[] = {
        {{}, 1, ok, 5, ok},          {{3, 4}, 1, ok, 3, ok},  // neither clears nor sets
        {{4, 1}, 0, ok, 1, 0},                                // "RequestError" clears last_pass_ok
        {{3, 5}, 0, ok, 3, 0},                                // so does "ApplicationInit"
        {{2}, 1, ok, 2, ok | reset},                          // option 27's bit 0
        {{2}, 2, ok | reset, 2, ok},                          // bit 0 clear: cleared
        {{2, 4}, 3, 0, 2, reset},
    };
    for (const drain_case& c : cases) {
        os_lock_enter(global_lock);
        for (u32 t : c.types) {
            config_event* ev = (config_event*)malloc(sizeof *ev);
            ev->type = t;
            list_add_tail(&config_events, &ev->links);
        }
        config_session s{};
        s.reason = CONFIG_EVENT_APPLICATION_INIT;
        s.flags = c.flags_before;
        config_events_drain(&s, c.reset_option);
        bool empty = list_empty(&config_events);
        os_lock_leave(global_lock);
        EXPECT_EQ(s.reason, c.reason);
        EXPECT_EQ(s.flags, c.flags_after);
        EXPECT_TRUE(empty);
    }
}

TEST(ConfigEventsNames, NamesOfTheTypes) {
    EXPECT_STREQ(config_event_name(1), "RequestError");
    EXPECT_STREQ(config_event_name(2), "SettingsChanged");
    EXPECT_STREQ(config_event_name(3), "TimerExpired");
    EXPECT_STREQ(config_event_name(4), "NetworkRenewal");
    EXPECT_STREQ(config_event_name(5), "ApplicationInit");
    EXPECT_STREQ(config_event_name(0), "TimerExpired");
    EXPECT_STREQ(config_event_name(77), "TimerExpired");
}

}  // namespace
