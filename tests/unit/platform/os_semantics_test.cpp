// Platform behaviour that both backends share and that the posix-only
// checks beside this file do not reach on Windows: threads with a stack
// reservation, the module path, the socket layer and binary streams.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "platform/platform.h"
#include "support/scratch_dir.h"

namespace {

TEST(OsThread, RunsWithReservationAndReportsIdentifiers) {
    struct ctx {
        u32 thread_id = 0;
        u32 process_id = 0;
        int sum = 0;
    } c;
    // The reservation of 2 MiB holds a frame of 1 MiB.
    os_thread* t = os_thread_start(
        [](void* arg) -> u32 {
            ctx* c = (ctx*)arg;
            volatile char frame[1024 * 1024];
            frame[0] = 1;
            frame[sizeof(frame) - 1] = 2;
            c->sum = frame[0] + frame[sizeof(frame) - 1];
            c->thread_id = os_thread_id();
            c->process_id = os_process_id();
            return 0;
        },
        &c, 2 * 1024 * 1024);
    ASSERT_NE(t, nullptr);
    os_thread_join(t);
    EXPECT_EQ(c.sum, 3);
    EXPECT_NE(c.thread_id, 0u);
    EXPECT_NE(c.thread_id, os_thread_id());
    EXPECT_EQ(c.process_id, os_process_id());
}

TEST(OsStream, BinaryModeReadsBytesUnchanged) {
    ScratchDir dir;
    write_file(dir.path("s"), std::string("a\r\nb\0c", 6));
    FILE* f = os_file_stream_open(dir.wpath("s").c_str(), OS_W("rb"));
    ASSERT_NE(f, nullptr);
    char buf[16];
    size_t n = fread(buf, 1, sizeof(buf), f);
    EXPECT_TRUE(feof(f));
    EXPECT_FALSE(ferror(f));
    fclose(f);
    EXPECT_EQ(std::string(buf, n), std::string("a\r\nb\0c", 6));
}

TEST(OsModule, PathNamesTheModuleThatHoldsTheLibrary) {
    os_wchar buf[4096];
    u32 n = os_module_path(buf, 4096);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, 4096u);
    EXPECT_EQ(buf[n], 0);
    char utf8[4096 * 3];
    ASSERT_GT(os_wide_to_utf8(buf, -1, utf8, sizeof(utf8)), 0);
    // The static core is linked into this test program.
    EXPECT_NE(std::string(utf8).find("unit_platform"), std::string::npos) << utf8;

    os_wchar small[4];
    os_set_last_error(0);
    EXPECT_EQ(os_module_path(small, 4), 4u) << "a path cut short must say so";
    EXPECT_EQ(os_last_error(), 122u);
    EXPECT_EQ(small[3], 0);
}

TEST(OsNet, StartsAndStops) {
    ASSERT_EQ(os_net_start(), 0u);
    ASSERT_EQ(os_net_start(), 0u);  // counted, like WSAStartup
    os_net_stop();
    os_net_stop();
}

}  // namespace
