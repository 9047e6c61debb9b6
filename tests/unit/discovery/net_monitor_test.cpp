// The network monitor's life with the runtime's, on the machine's own
// network (no change is made): the runtime's start makes a monitor whose
// two notification requests are taken and pending, its stop ends it, and a
// second start makes a new one.
#include <gtest/gtest.h>

#include "discovery/net_monitor.h"
#include "discovery/testing.h"
#include "runtime/runtime.h"
#include "support/library_state.h"

namespace {

net_monitor* current_monitor() {
    os_lock_enter(global_lock);
    net_monitor* m = runtime_net_monitor;
    os_lock_leave(global_lock);
    return m;
}

TEST(NetMonitor, StartsAndStopsWithTheRuntimeAndItsRequestsArePending) {
    test_library_attach();
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(0u, runtime_acquire());
        net_monitor* monitor = current_monitor();
        ASSERT_NE(nullptr, monitor);
        EXPECT_NE(nullptr, monitor->thread);
        EXPECT_NE(OS_SOCKET_INVALID, monitor->sock);
        u32 address = 0, routing = 0;
        net_monitor_test_arm_results(&address, &routing);
        EXPECT_EQ((u32)OS_SOCKET_ERROR_WOULD_BLOCK, address);
        EXPECT_EQ((u32)OS_SOCKET_ERROR_WOULD_BLOCK, routing);
        runtime_release();
        EXPECT_EQ(nullptr, current_monitor());
    }
}

TEST(NetMonitor, AStoppedMonitorIsStoppedAgainWithoutHarm) {
    net_monitor* monitor = net_monitor_new();
    ASSERT_NE(nullptr, monitor);
    net_monitor_stop(monitor);
    EXPECT_EQ(OS_SOCKET_INVALID, monitor->sock);
    EXPECT_EQ(nullptr, monitor->thread);
    net_monitor_free(monitor);
    net_monitor_stop(nullptr);
}

}  // namespace
