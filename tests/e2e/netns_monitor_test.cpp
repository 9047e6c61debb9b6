// The network-change monitor in a network namespace of the test's own,
// whose addresses the test changes with ip(8): one "NetworkRenewal" about
// 1.5 s after the last change of a burst, none when the monitor stops
// first, and the monitor's life with the runtime's. The posts are recorded
// (configuration passes do not run). Needs root.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "discovery/config_events.h"
#include "discovery/net_monitor.h"
#include "discovery/testing.h"
#include "runtime/runtime.h"
#include "support/child_process.h"
#include "support/library_state.h"
#include "support/netns.h"
#include "tarvex.h"

namespace {

using clock_type = std::chrono::steady_clock;

long ms_since(clock_type::time_point t) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t)
        .count();
}

bool run(const std::vector<std::string>& argv) {
    ChildProcess child;
    if (!child_spawn(argv, false, &child)) return false;
    return child_wait(&child) == 0;
}

// Adds 10.77.<n / 250>.<n % 250 + 1>/32 to the loopback interface.
bool add_address(int n) {
    std::string a = "10.77." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1) + "/32";
    return run({"ip", "addr", "add", a, "dev", "lo"});
}

// Watches the recorded posts from the test thread and stamps each.
struct PostWatch {
    clock_type::time_point origin = clock_type::now();
    std::vector<long> at;  // ms after origin
    std::vector<u32> types;

    // Polls for `ms` milliseconds, recording the posts that arrive.
    void watch(long ms) {
        clock_type::time_point end = clock_type::now() + std::chrono::milliseconds(ms);
        while (clock_type::now() < end) {
            poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        poll();
    }
    void poll() {
        u32 n = config_events_test_count();
        while (at.size() < n) {
            types.push_back(config_events_test_type((u32)at.size()));
            at.push_back(ms_since(origin));
        }
    }
};

class NetnsMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        test_library_attach();
        std::string why;
        if (!netns_available(&why)) GTEST_SKIP() << why;
        ASSERT_TRUE(netns_enter_private(&why)) << why;
        config_events_test_record(0);
    }
    void TearDown() override { config_events_test_record(0); }
};

TEST_F(NetnsMonitor, OneAddressChangeGivesOneRenewalAboutOneAndAHalfSecondsLater) {
    net_monitor* monitor = net_monitor_new();
    ASSERT_NE(nullptr, monitor);
    PostWatch w;
    w.watch(300);
    EXPECT_TRUE(w.at.empty()) << "a post without any change";
    long changed = ms_since(w.origin);
    ASSERT_TRUE(add_address(1));
    w.watch(3500);
    net_monitor_free(monitor);
    ASSERT_EQ(1u, w.at.size());
    EXPECT_EQ((u32)CONFIG_EVENT_NETWORK_RENEWAL, w.types[0]);
    long after = w.at[0] - changed;
    EXPECT_GE(after, 1400) << "posted before the quiet time";
    EXPECT_LE(after, 2800);
}

TEST_F(NetnsMonitor, ChangesEveryThreeHundredMillisecondsForFiveSecondsGiveOneRenewalAfterTheLast) {
    net_monitor* monitor = net_monitor_new();
    ASSERT_NE(nullptr, monitor);
    PostWatch w;
    long last_change = 0;
    for (int i = 0; i < 17; i++) {
        ASSERT_TRUE(add_address(100 + i));
        last_change = ms_since(w.origin);
        w.watch(300);
    }
    EXPECT_TRUE(w.at.empty()) << "posted during the burst";
    w.watch(3000);
    net_monitor_free(monitor);
    ASSERT_EQ(1u, w.at.size());
    EXPECT_EQ((u32)CONFIG_EVENT_NETWORK_RENEWAL, w.types[0]);
    EXPECT_GE(w.at[0] - last_change, 1400);
    EXPECT_LE(w.at[0] - last_change, 2800);
}

TEST_F(NetnsMonitor, WakeUpsWithoutAChangeDoNotShortenTheQuietTime) {
    net_monitor* monitor = net_monitor_new();
    ASSERT_NE(nullptr, monitor);
    PostWatch w;
    long changed = ms_since(w.origin);
    ASSERT_TRUE(add_address(200));
    // Ten wake-ups that carry no change, every 50 ms.
    for (int i = 0; i < 10; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        os_lock_enter(monitor->lock);
        os_net_event_signal(monitor->event);
        os_lock_leave(monitor->lock);
    }
    w.watch(3000);
    net_monitor_free(monitor);
    ASSERT_EQ(1u, w.at.size());
    EXPECT_GE(w.at[0] - changed, 1400);
}

TEST_F(NetnsMonitor, AStopOneSecondAfterAChangePostsNothingAndAnIdleStopReturnsAtOnce) {
    net_monitor* monitor = net_monitor_new();
    ASSERT_NE(nullptr, monitor);
    PostWatch w;
    ASSERT_TRUE(add_address(300));
    w.watch(1000);
    clock_type::time_point stop = clock_type::now();
    net_monitor_free(monitor);
    EXPECT_LT(ms_since(stop), 1000) << "the stop waited for the count-down";
    w.watch(1500);
    EXPECT_TRUE(w.at.empty());

    monitor = net_monitor_new();
    ASSERT_NE(nullptr, monitor);
    stop = clock_type::now();
    net_monitor_free(monitor);
    EXPECT_LT(ms_since(stop), 1000);
}

TEST_F(NetnsMonitor, TheRuntimeStartsAndStopsTheMonitor) {
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    os_lock_enter(global_lock);
    bool running = runtime_net_monitor != nullptr;
    os_lock_leave(global_lock);
    EXPECT_TRUE(running);
    u32 address = 0, routing = 0;
    net_monitor_test_arm_results(&address, &routing);
    // Both requests were taken and are pending.
    EXPECT_EQ(10035u, address);
    EXPECT_EQ(10035u, routing);

    PostWatch w;
    ASSERT_TRUE(add_address(400));
    w.watch(3000);
    tarvex_uninit(client);
    os_lock_enter(global_lock);
    bool gone = runtime_net_monitor == nullptr;
    os_lock_leave(global_lock);
    EXPECT_TRUE(gone);
    // "ApplicationInit" of the client is recorded too; one renewal follows.
    u32 renewals = 0;
    for (u32 t : w.types) renewals += t == CONFIG_EVENT_NETWORK_RENEWAL;
    EXPECT_EQ(1u, renewals);
}

}  // namespace
