// The network-change monitor of the Windows build on a network that
// changes: scripts/windows/test.sh runs this suite in a network namespace of
// its own, with a wine server of its own started inside it (wine's server is
// what watches the addresses), and sets TARVEX_WINE_NETNS=1. The test adds
// an address there with ip(8), run as a program of the host system, and sees
// one "NetworkRenewal" posted. The posts are recorded (no pass runs).
#include <gtest/gtest.h>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>

#  include <stdlib.h>

#  include <chrono>
#  include <string>

#  include "discovery/config_events.h"
#  include "discovery/net_monitor.h"
#  include "discovery/testing.h"
#  include "support/eventually.h"
#  include "support/library_state.h"
#  include "support/scratch_dir.h"
#  include "tarvex.h"

namespace {

// Runs a command line with the host system's shell. Wine starts a program
// of the host system but cannot wait for it: the command leaves a marker
// file in the host's /tmp (wine's Z:\\tmp) when it has run, and the caller
// waits for that.
bool host_shell(const std::string& command) {
    std::string name = "tarvex-wine-netns-" + std::to_string(GetCurrentProcessId()) + ".done";
    std::string marker = "Z:\\tmp\\" + name;
    DeleteFileW(to_wide(marker).c_str());
    wide_string line = to_wide("/bin/sh -c \"" + command + " && : > /tmp/" + name + "\"");
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(L"Z:\\bin\\sh", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi))
        return false;
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    bool ran = eventually([&] { return name_exists(marker); }, std::chrono::seconds(10),
                          std::chrono::milliseconds(10));
    DeleteFileW(to_wide(marker).c_str());
    return ran;
}

u32 renewals() {
    u32 n = 0, count = config_events_test_count();
    for (u32 i = 0; i < count; i++) n += config_events_test_type(i) == CONFIG_EVENT_NETWORK_RENEWAL;
    return n;
}

TEST(WineNetnsMonitor, AnAddedAddressGivesOneRenewal) {
    const char* netns = getenv("TARVEX_WINE_NETNS");
    if (!netns || std::string(netns) != "1")
        GTEST_SKIP() << "needs a network namespace and wine server of its own (scripts/windows/test.sh)";
    test_library_attach();
    config_events_test_record(0);
    net_monitor* monitor = net_monitor_new();
    ASSERT_NE(nullptr, monitor);
    u32 address = 0, routing = 0;
    net_monitor_test_arm_results(&address, &routing);
    EXPECT_EQ((u32)OS_SOCKET_ERROR_WOULD_BLOCK, address) << "the address-list request is pending";
    EXPECT_FALSE(eventually([] { return config_events_test_count() != 0; },
                            std::chrono::milliseconds(300), std::chrono::milliseconds(10)))
        << "a post without any change";

    ASSERT_TRUE(host_shell("ip addr add 10.77.91.1/32 dev lo")) << "ip addr add did not run";
    // Wine reports the change about two seconds later; the post follows
    // after the quiet time.
    EXPECT_TRUE(eventually([] { return renewals() >= 1; }, std::chrono::seconds(15),
                           std::chrono::milliseconds(20)))
        << "no NetworkRenewal after the address was added";
    // One change, one post: nothing more follows.
    EXPECT_FALSE(eventually([] { return renewals() > 1; }, std::chrono::milliseconds(2500),
                            std::chrono::milliseconds(20)));
    EXPECT_EQ(1u, renewals());
    net_monitor_free(monitor);
    config_events_test_record(0);
}

}  // namespace
#endif
