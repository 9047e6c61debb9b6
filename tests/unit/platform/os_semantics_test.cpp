// The platform layer's Windows semantics, checked through its neutral
// interface so that both backends are held to the same behaviour.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/testing.h"

namespace {

typedef std::basic_string<os_wchar> os_string;

os_string os_path(const std::filesystem::path& p) {
    std::u16string u = p.u16string();
    return os_string(u.begin(), u.end());
}

class OsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("tarvex-os-" + std::to_string(os_process_id()) + "-" + info->name());
        std::filesystem::remove_all(dir_);
        ASSERT_TRUE(std::filesystem::create_directories(dir_));
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path at(const char* name) const { return dir_ / name; }
    static void put(const std::filesystem::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string get(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::path dir_;
};

TEST(OsLock, IsRecursiveAndExcludesOtherThreads) {
    os_lock* lock = os_lock_create();
    ASSERT_NE(lock, nullptr);
    os_lock_enter(lock);
    os_lock_enter(lock);  // a second enter on the owning thread must not block

    struct ctx {
        os_lock* lock;
        std::atomic<int> entered{0};
    } c;
    c.lock = lock;
    os_thread* t = os_thread_start(
        [](void* arg) -> u32 {
            ctx* c = (ctx*)arg;
            os_lock_enter(c->lock);
            c->entered = 1;
            os_lock_leave(c->lock);
            return 0;
        },
        &c, 0);
    ASSERT_NE(t, nullptr);
    os_sleep_ms(50);
    os_lock_leave(lock);
    EXPECT_EQ(c.entered.load(), 0) << "the other thread got in while the lock was held once more";
    os_lock_leave(lock);
    os_thread_join(t);
    EXPECT_EQ(c.entered.load(), 1);
    os_lock_destroy(lock);
    os_lock_destroy(nullptr);
}

TEST(OsEvent, AutoResetKeepsOneSignalForTheNextWaiter) {
    os_event* e = os_event_create();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(os_event_wait(e, 0), 110u) << "created signalled";
    os_event_set(e);
    os_event_set(e);  // signals do not count up
    EXPECT_EQ(os_event_wait(e, 0), 0u);
    EXPECT_EQ(os_event_wait(e, 20), 110u) << "the wait did not consume the signal";

    os_thread* t = os_thread_start(
        [](void* arg) -> u32 {
            os_sleep_ms(20);
            os_event_set((os_event*)arg);
            return 0;
        },
        e, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(os_event_wait(e, OS_WAIT_INFINITE), 0u);
    os_thread_join(t);
    os_event_destroy(e);
    os_event_destroy(nullptr);
}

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
            return 7;
        },
        &c, 2 * 1024 * 1024);
    ASSERT_NE(t, nullptr);
    os_thread_join(t);
    EXPECT_EQ(c.sum, 3);
    EXPECT_NE(c.thread_id, 0u);
    EXPECT_NE(c.thread_id, os_thread_id());
    EXPECT_EQ(c.process_id, os_process_id());
}

TEST(OsTick, OffsetCarriesTheCountAcrossItsWrap) {
    os_tick_set_offset(0);
    u32 raw = os_tick();
    os_tick_set_offset(0xFFFFFFF0u - raw);
    u32 before = os_tick();
    os_sleep_ms(40);
    u32 after = os_tick();
    os_tick_set_offset(0);
    EXPECT_GE(before, 0xFFFFFFF0u);
    EXPECT_LT(after, before) << "the tick did not wrap";
    EXPECT_LT((u32)(after - before), 0x80000000u);
}

TEST_F(OsFiles, WriteReadSizeAndTime) {
    os_string p = os_path(at("a.bin"));
    os_file* f = os_file_create(p.c_str(), OS_SHARE_READ | OS_SHARE_WRITE | OS_SHARE_DELETE);
    ASSERT_NE(f, nullptr);
    u32 done = 0;
    ASSERT_TRUE(os_file_write(f, "hello", 5, &done));
    EXPECT_EQ(done, 5u);
    os_file_close(f);

    f = os_file_open_existing(p.c_str(), OS_FILE_READ, OS_SHARE_READ);
    ASSERT_NE(f, nullptr);
    u64 size = 0, ft = 0;
    ASSERT_TRUE(os_file_size(f, &size));
    EXPECT_EQ(size, 5u);
    ASSERT_TRUE(os_file_time(f, &ft));
    // 100-ns units since 1601: after 2020-01-01 (132223104000000000).
    EXPECT_GT(ft, 132223104000000000ull);
    char buf[16] = {0};
    ASSERT_TRUE(os_file_read(f, buf, sizeof(buf), &done));
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(std::string(buf, done), "hello");
    ASSERT_TRUE(os_file_read(f, buf, sizeof(buf), &done));
    EXPECT_EQ(done, 0u) << "a read at the end returns nothing";
    os_file_close(f);

    // Creating over an existing file truncates it.
    f = os_file_create(p.c_str(), OS_SHARE_READ);
    ASSERT_NE(f, nullptr);
    os_file_close(f);
    EXPECT_EQ(get(at("a.bin")), "");
    os_file_close(nullptr);
}

TEST_F(OsFiles, FailuresLeaveWindowsErrorNumbers) {
    os_string missing = os_path(at("missing"));
    os_string missing_dir = os_path(at("no-dir") / "file");

    os_set_last_error(0);
    EXPECT_EQ(os_file_open_existing(missing.c_str(), OS_FILE_READ, OS_SHARE_READ), nullptr);
    EXPECT_EQ(os_last_error(), (u32)OS_ERROR_FILE_NOT_FOUND);
    // A missing folder is 3 on Windows; posix cannot tell it from 2.
    EXPECT_EQ(os_file_open_existing(missing_dir.c_str(), OS_FILE_READ, OS_SHARE_READ), nullptr);
    u32 err = os_last_error();
    EXPECT_TRUE(err == OS_ERROR_PATH_NOT_FOUND || err == OS_ERROR_FILE_NOT_FOUND) << err;
    EXPECT_EQ(os_file_create(missing_dir.c_str(), OS_SHARE_READ), nullptr);
    err = os_last_error();
    EXPECT_TRUE(err == OS_ERROR_PATH_NOT_FOUND || err == OS_ERROR_FILE_NOT_FOUND) << err;

    EXPECT_FALSE(os_file_delete(missing.c_str()));
    EXPECT_EQ(os_last_error(), (u32)OS_ERROR_FILE_NOT_FOUND);
    os_string other = os_path(at("other"));
    EXPECT_FALSE(os_file_move_replace(missing.c_str(), other.c_str()));
    EXPECT_EQ(os_last_error(), (u32)OS_ERROR_FILE_NOT_FOUND);

    os_string mode = OS_W("rb");
    EXPECT_EQ(os_file_stream_open(missing.c_str(), mode.c_str()), nullptr);
    EXPECT_EQ(os_last_error(), (u32)OS_ERROR_FILE_NOT_FOUND);

    os_set_last_error(1234);
    EXPECT_EQ(os_last_error(), 1234u);
}

TEST_F(OsFiles, CreateNewRefusesAnExistingName) {
    os_string p = os_path(at("t.tmp"));
    os_file* f = os_file_create_new(p.c_str());
    ASSERT_NE(f, nullptr);
    u32 done = 0;
    ASSERT_TRUE(os_file_write(f, "x", 1, &done));
    os_file_close(f);

    EXPECT_EQ(os_file_create_new(p.c_str()), nullptr);
    EXPECT_EQ(os_last_error(), (u32)OS_ERROR_FILE_EXISTS);
    EXPECT_EQ(get(at("t.tmp")), "x") << "a refused create touched the file";
}

TEST_F(OsFiles, MoveReplacesTheTargetAndDeleteRemoves) {
    put(at("from"), "new");
    put(at("to"), "old content");
    os_string from = os_path(at("from")), to = os_path(at("to"));
    ASSERT_TRUE(os_file_move_replace(from.c_str(), to.c_str()));
    EXPECT_FALSE(std::filesystem::exists(at("from")));
    EXPECT_EQ(get(at("to")), "new");
    ASSERT_TRUE(os_file_delete(to.c_str()));
    EXPECT_FALSE(std::filesystem::exists(at("to")));
}

TEST_F(OsFiles, StreamReadsBytesUnchanged) {
    put(at("s"), std::string("a\r\nb\0c", 6));
    os_string p = os_path(at("s"));
    os_string mode = OS_W("rb");
    FILE* f = os_file_stream_open(p.c_str(), mode.c_str());
    ASSERT_NE(f, nullptr);
    char buf[16];
    size_t n = fread(buf, 1, sizeof(buf), f);
    EXPECT_TRUE(feof(f));
    EXPECT_FALSE(ferror(f));
    fclose(f);
    EXPECT_EQ(std::string(buf, n), std::string("a\r\nb\0c", 6));
}

TEST_F(OsFiles, NonAsciiPathReachesTheSameFile) {
    std::filesystem::path name = std::filesystem::u8path(u8"caf\u00e9-\u20ac-\U0001D11E.txt");
    put(dir_ / name, "utf16");
    os_string p = os_path(dir_ / name);
    os_file* f = os_file_open_existing(p.c_str(), OS_FILE_READ, OS_SHARE_READ);
    ASSERT_NE(f, nullptr);
    u64 size = 0;
    EXPECT_TRUE(os_file_size(f, &size));
    EXPECT_EQ(size, 5u);
    os_file_close(f);
}

TEST_F(OsFiles, MappingShowsTheBytesAndRefusesAnEmptyFile) {
    put(at("m"), "mapped bytes");
    os_string p = os_path(at("m"));
    os_file* f = os_file_open_existing(p.c_str(), OS_FILE_READ, OS_SHARE_READ | OS_SHARE_WRITE);
    ASSERT_NE(f, nullptr);
    os_mapping* m = os_mapping_create(f, 1);
    ASSERT_NE(m, nullptr);
    void* view = os_mapping_view(m, 1, 12);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string((const char*)view, 12), "mapped bytes");
    os_mapping_unview(view, 12);
    os_mapping_close(m);
    os_file_close(f);

    put(at("empty"), "");
    os_string e = os_path(at("empty"));
    f = os_file_open_existing(e.c_str(), OS_FILE_READ, OS_SHARE_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(os_mapping_create(f, 1), nullptr);
    EXPECT_EQ(os_last_error(), (u32)OS_ERROR_FILE_INVALID);
    os_file_close(f);
    os_mapping_close(nullptr);
}

TEST(OsText, Utf8ToWideAndBack) {
    const char* text = u8"a\u00e9\u20ac\U0001D11E";
    const os_wchar expect[] = {0x61, 0xE9, 0x20AC, 0xD834, 0xDD1E, 0};
    int need = os_utf8_to_wide(text, -1, nullptr, 0);
    ASSERT_EQ(need, 6) << "the length query counts the NUL";
    os_wchar wide[8];
    ASSERT_EQ(os_utf8_to_wide(text, -1, wide, 8), 6);
    for (int i = 0; i < 6; i++) EXPECT_EQ(wide[i], expect[i]) << "unit " << i;
    EXPECT_EQ(os_wcslen(wide), 5u);
    EXPECT_EQ(os_utf8_to_wide(text, -1, wide, 3), 0) << "a buffer too small must fail";

    ASSERT_EQ(os_wide_to_utf8(expect, -1, nullptr, 0), 11);
    char back[16];
    ASSERT_EQ(os_wide_to_utf8(expect, -1, back, sizeof(back)), 11);
    EXPECT_STREQ(back, text);

    // A length without the NUL converts just those units.
    EXPECT_EQ(os_utf8_to_wide("abc", 2, wide, 8), 2);
}

TEST(OsText, InvalidInputFails) {
    const char* bad[] = {
        "\xC3\x28",          // a lead byte without its continuation
        "\xA0",              // a lone continuation byte
        "\xC0\xAF",          // an overlong form
        "\xED\xA0\x80",      // an encoded surrogate
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
    };
    os_wchar out[8];
    for (const char* b : bad) {
        EXPECT_EQ(os_utf8_to_wide(b, -1, nullptr, 0), 0) << "length query accepted " << b;
        EXPECT_EQ(os_utf8_to_wide(b, -1, out, 8), 0);
    }
    const os_wchar lone_high[] = {0x61, 0xD800, 0x62, 0};
    const os_wchar lone_low[] = {0xDC00, 0};
    char buf[16];
    EXPECT_EQ(os_wide_to_utf8(lone_high, -1, buf, sizeof(buf)), 0);
    EXPECT_EQ(os_wide_to_utf8(lone_low, -1, buf, sizeof(buf)), 0);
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
    EXPECT_EQ(os_module_path(small, 4), 4u) << "a path cut short must say so";
}

TEST(OsNet, StartsAndStops) {
    ASSERT_EQ(os_net_start(), 0u);
    ASSERT_EQ(os_net_start(), 0u);  // counted, like WSAStartup
    os_net_stop();
    os_net_stop();
}

}  // namespace
