#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "platform/platform.h"
#include "support/scratch_dir.h"

static const os_wchar* W(const wide_string& s) { return s.c_str(); }

TEST(PlatformFile, OpenFailuresCarryWindowsNumbers) {
    ScratchDir dir;
    write_file(dir.path("plain"), "x");
    make_dir(dir.path("folder"));
    struct {
        std::string name;
        u32 error;
    } cases[] = {
        {"missing", 2},
        {"plain/below", 3},  // a file used as a folder
        {"folder", 5},       // a folder opened as a file
    };
    for (const auto& c : cases) {
        os_set_last_error(0);
        EXPECT_EQ(nullptr,
                  os_file_open_existing(W(dir.wpath(c.name)), OS_FILE_READ, OS_SHARE_READ));
        EXPECT_EQ(c.error, os_last_error()) << c.name;
        os_set_last_error(0);
        EXPECT_EQ(nullptr, os_file_stream_open(W(dir.wpath(c.name)), OS_W("rb")));
        EXPECT_EQ(c.error, os_last_error()) << c.name;
    }
    os_set_last_error(0);
    EXPECT_EQ(nullptr, os_file_create(W(dir.wpath("nowhere/new")), 0));
#if defined(_WIN32)
    EXPECT_EQ(3u, os_last_error());
#else
    EXPECT_EQ(2u, os_last_error());  // posix cannot tell a missing folder from a missing file
#endif
}

TEST(PlatformFile, CreateNewIsExclusiveOwnerOnlyAndFollowsNoLink) {
    ScratchDir dir;
    os_file* f = os_file_create_new(W(dir.wpath("fresh")));
    ASSERT_NE(nullptr, f);
    u32 done = 0;
    EXPECT_TRUE(os_file_write(f, "abc", 3, &done));
    EXPECT_EQ(3u, done);
    os_file_close(f);
#if !defined(_WIN32)
    EXPECT_EQ(0600, file_mode(dir.path("fresh")));
#endif

    os_set_last_error(0);
    EXPECT_EQ(nullptr, os_file_create_new(W(dir.wpath("fresh"))));
    EXPECT_EQ(80u, os_last_error());
    EXPECT_EQ("abc", read_file(dir.path("fresh")));

#if !defined(_WIN32)
    // A planted link, to an existing file or to nothing, is not followed.
    write_file(dir.path("victim"), "keep");
    make_symlink(dir.path("victim"), dir.path("link"));
    make_symlink(dir.path("absent"), dir.path("dangling"));
    EXPECT_EQ(nullptr, os_file_create_new(W(dir.wpath("link"))));
    EXPECT_EQ(nullptr, os_file_create_new(W(dir.wpath("dangling"))));
    EXPECT_EQ("keep", read_file(dir.path("victim")));
    EXPECT_FALSE(name_exists(dir.path("absent")));
#endif
}

TEST(PlatformFile, ReadWriteSizeTimeMoveDelete) {
    ScratchDir dir;
    os_file* f = os_file_create(W(dir.wpath("a")), OS_SHARE_READ);
    ASSERT_NE(nullptr, f);
    u32 done = 0;
    EXPECT_TRUE(os_file_write(f, "hello", 5, &done));
    os_file_close(f);

    set_mtime(dir.path("a"), 10, 123456789);
    f = os_file_open_existing(W(dir.wpath("a")), OS_FILE_READ, OS_SHARE_READ);
    ASSERT_NE(nullptr, f);
    u64 size = 0, filetime = 0;
    EXPECT_TRUE(os_file_size(f, &size));
    EXPECT_EQ(5u, size);
    EXPECT_TRUE(os_file_time(f, &filetime));
    EXPECT_EQ((11644473600ull + 10) * 10000000ull + 1234567, filetime);
    char buf[16] = {0};
    EXPECT_TRUE(os_file_read(f, buf, sizeof(buf), &done));  // stops at the end
    EXPECT_EQ(5u, done);
    EXPECT_STREQ("hello", buf);
    os_file_close(f);

    write_file(dir.path("b"), "old");
    EXPECT_TRUE(os_file_move_replace(W(dir.wpath("a")), W(dir.wpath("b"))));
    EXPECT_EQ("hello", read_file(dir.path("b")));
    EXPECT_FALSE(name_exists(dir.path("a")));
    EXPECT_TRUE(os_file_delete(W(dir.wpath("b"))));
    os_set_last_error(0);
    EXPECT_FALSE(os_file_delete(W(dir.wpath("b"))));
    EXPECT_EQ(2u, os_last_error());
}

TEST(PlatformFile, NonAsciiPathsReachTheSystemAsUtf8) {
    ScratchDir dir;
    std::string name = "d\xC3\xA9j\xC3\xA0-\xF0\x9F\x98\x80";  // "déjà-" and an emoji
    os_file* f = os_file_create(W(dir.wpath(name)), 0);
    ASSERT_NE(nullptr, f);
    os_file_close(f);
    EXPECT_TRUE(name_exists(dir.path(name)));

#if !defined(_WIN32)
    // A lone surrogate has no UTF-8 form: the name is invalid. (Windows
    // names are UTF-16 units and may hold one.)
    wide_string bad = dir.wpath("x");
    bad.back() = (os_wchar)0xD800;
    os_set_last_error(0);
    EXPECT_EQ(nullptr, os_file_create(W(bad), 0));
    EXPECT_EQ(123u, os_last_error());
#endif
}

TEST(PlatformMapping, EmptyFileFailsAsOnWindows) {
    ScratchDir dir;
    write_file(dir.path("empty"), "");
    os_file* f = os_file_open_existing(W(dir.wpath("empty")), OS_FILE_READ, OS_SHARE_READ);
    ASSERT_NE(nullptr, f);
    os_set_last_error(0);
    EXPECT_EQ(nullptr, os_mapping_create(f, 1));
    EXPECT_EQ(1006u, os_last_error());  // not 87: that one would map to 22
    os_file_close(f);
}

TEST(PlatformMapping, ViewsAndProtection) {
    ScratchDir dir;
    write_file(dir.path("data"), "mapped bytes");
    os_file* ro = os_file_open_existing(W(dir.wpath("data")), OS_FILE_READ, OS_SHARE_READ);
    ASSERT_NE(nullptr, ro);
    os_set_last_error(0);
    EXPECT_EQ(nullptr, os_mapping_create(ro, 1 | 2));  // writable mapping of a read-only file
    EXPECT_EQ(5u, os_last_error());
    os_mapping* m = os_mapping_create(ro, 1);
    ASSERT_NE(nullptr, m);
    os_file_close(ro);                             // the mapping keeps the file
    EXPECT_EQ(nullptr, os_mapping_view(m, 2, 0));  // more access than the mapping
    void* view = os_mapping_view(m, 1, 0);
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(0, memcmp(view, "mapped bytes", 12));
    os_mapping_unview(view, 12);
    os_mapping_close(m);

    os_file* rw = os_file_open_existing(W(dir.wpath("data")), OS_FILE_READ | OS_FILE_WRITE, 0);
    ASSERT_NE(nullptr, rw);
    m = os_mapping_create(rw, 1 | 2);
    ASSERT_NE(nullptr, m);
    char* w = (char*)os_mapping_view(m, 2, 12);
    ASSERT_NE(nullptr, w);
    w[0] = 'M';
    os_mapping_unview(w, 12);
    os_mapping_close(m);
    os_file_close(rw);
    EXPECT_EQ("Mapped bytes", read_file(dir.path("data")));
}
