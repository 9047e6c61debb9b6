#include <gtest/gtest.h>
#include <stdlib.h>
#if !defined(_WIN32)
#  include <signal.h>
#  include <sys/resource.h>
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#endif

#include "foundation/file_io.h"
#include "platform/platform.h"
#include "support/scratch_dir.h"
#include "tarvex.h"

static const u8* bytes(const std::string& s) { return (const u8*)s.data(); }

static std::string temp_name(const std::string& name) {
    return name + ".tmp." + std::to_string(os_process_id());
}

TEST(FileReadAll, SizesAgainstTheLimit) {
    ScratchDir dir;
    struct {
        std::string content;
        u32 max;
        u32 rc;
    } cases[] = {
        {"", 10, 0},
        {"abcde", 5, 0},  // exactly max
        {"x", 1, 0},
        {"abcdef", 5, TARVEX_EOVERFLOW},  // max + 1
        {std::string(2049, 'u'), 2048, TARVEX_EOVERFLOW},
    };
    for (const auto& c : cases) {
        write_file(dir.path("f"), c.content);
        char* out = (char*)"stale";
        ASSERT_EQ(c.rc, file_read_all(dir.wpath("f").c_str(), &out, c.max)) << c.content.size();
        if (c.rc == 0) {
            ASSERT_NE(nullptr, out);
            EXPECT_EQ(c.content, std::string(out, c.content.size()));
            EXPECT_EQ('\0', out[c.content.size()]);
            free(out);
        } else {
            EXPECT_EQ(nullptr, out);
        }
    }
}

TEST(FileReadAll, OpenFailures) {
    ScratchDir dir;
    make_dir(dir.path("folder"));
    char* out = (char*)"stale";
    EXPECT_EQ((u32)TARVEX_ENOENT, file_read_all(dir.wpath("missing").c_str(), &out, 100));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ((u32)TARVEX_EACCES, file_read_all(dir.wpath("folder").c_str(), &out, 100));
    EXPECT_EQ(nullptr, out);
    // A device is no file to read: refused like a folder, at the open.
#if defined(_WIN32)
    const os_wchar* device = OS_W("NUL");
#else
    const os_wchar* device = OS_W("/dev/null");
#endif
    EXPECT_EQ((u32)TARVEX_EACCES, file_read_all(device, &out, 100));
    EXPECT_EQ(nullptr, out);
    u64 size = 9;
    EXPECT_EQ((u32)TARVEX_EACCES, file_path_size(device, &size));
}

TEST(FileWriteAll, CreatesAndTruncates) {
    ScratchDir dir;
    std::string p = dir.path("out");
    write_file(p, "a much longer old content");
    EXPECT_EQ(0u, file_write_all(dir.wpath("out").c_str(), bytes("new"), 3));
    EXPECT_EQ("new", read_file(p));
    EXPECT_EQ(0u, file_write_all(dir.wpath("out").c_str(), nullptr, 0));
    EXPECT_EQ("", read_file(p));
    // A missing folder keeps its meaning rather than the create default.
    EXPECT_EQ((u32)TARVEX_ENOENT, file_write_all(dir.wpath("no/out").c_str(), bytes("x"), 1));
}

#if !defined(_WIN32)
// Runs body in a child process whose files may not grow beyond limit bytes,
// so that a write fails part way through; returns the child's exit status.
template <typename F> static int with_file_size_limit(rlim_t limit, F body) {
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(FileWriteAll, FailureInTheMiddleDeletesTheFile) {
    ScratchDir dir;
    std::string data(100, 'd');
    int status = with_file_size_limit(10, [&] {
        u32 rc = file_write_all(dir.wpath("big").c_str(), bytes(data), (u32)data.size());
        // The write stops with EFBIG: "file too large" maps to 7.
        return rc == TARVEX_E2BIG ? 0 : 1;
    });
    EXPECT_EQ(0, status);
    EXPECT_FALSE(name_exists(dir.path("big")));
}
#endif

TEST(FileReplaceAtomic, RefusesBadArgumentsAndTouchesNothing) {
    ScratchDir dir;
    wide_string p = dir.wpath("target");
    EXPECT_EQ((u32)TARVEX_EINVAL, file_replace_atomic(p.c_str(), bytes("x"), 0));
    EXPECT_EQ((u32)TARVEX_EINVAL, file_replace_atomic(p.c_str(), nullptr, 1));
    EXPECT_EQ((u32)TARVEX_EINVAL, file_replace_atomic(nullptr, bytes("x"), 1));
    EXPECT_EQ((u32)TARVEX_EINVAL, file_replace_atomic(OS_W(""), bytes("x"), 1));
    EXPECT_TRUE(dir.entries().empty());
}

TEST(FileReplaceAtomic, ReplacesAndLeavesNoTemporaryFile) {
    ScratchDir dir;
    write_file(dir.path("target"), "old content");
    EXPECT_EQ(0u, file_replace_atomic(dir.wpath("target").c_str(), bytes("fresh"), 5));
    EXPECT_EQ("fresh", read_file(dir.path("target")));
    EXPECT_EQ(std::vector<std::string>{"target"}, dir.entries());
}

#if !defined(_WIN32)
// The "uuid" and "ipv4" files are shared by every account that uses the same
// library copy: a replaced file keeps its mode, a new one gets the mode of
// any new file (0644 less the umask), not the temporary file's owner-only
// mode.
TEST(FileReplaceAtomic, KeepsTheModeOfTheReplacedFile) {
    const struct {
        const char* name;
        int existing;  // the mode of the file replaced; -1: none yet
        mode_t mask;
        int expect;
    } cases[] = {
        {"existing 0644", 0644, 077, 0644},     {"existing 0640", 0640, 022, 0640},
        {"existing 0600", 0600, 022, 0600},     {"new under umask 022", -1, 022, 0644},
        {"new under umask 027", -1, 027, 0640},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        if (c.existing >= 0) {
            write_file(dir.path("uuid"), "old");
            ASSERT_EQ(0, chmod(dir.path("uuid").c_str(), (mode_t)c.existing)) << c.name;
        }
        mode_t saved = umask(c.mask);
        u32 rc = file_replace_atomic(dir.wpath("uuid").c_str(), bytes("fresh"), 5);
        umask(saved);
        EXPECT_EQ(0u, rc) << c.name;
        EXPECT_EQ("fresh", read_file(dir.path("uuid"))) << c.name;
        EXPECT_EQ(c.expect, file_mode(dir.path("uuid"))) << c.name;
        EXPECT_EQ(std::vector<std::string>{"uuid"}, dir.entries()) << c.name;
    }
}
#endif

// Threads that replace the same file at once (the configuration thread and
// a host's option change both write the "ipv4" file) each replace it whole:
// no write fails, a reader sees one writer's content at a time, never a
// torn or empty file, and the file keeps its mode.
TEST(FileReplaceAtomic, ConcurrentReplacementsOfOnePathEachLandWhole) {
    ScratchDir dir;
    const std::string path = dir.path("ipv4");
    const std::vector<std::string> contents = {std::string(3000, 'a'), std::string(5000, 'b'),
                                               std::string(7000, 'c'), std::string(9000, 'd')};
    write_file(path, contents[0]);
#if !defined(_WIN32)
    ASSERT_EQ(0, chmod(path.c_str(), 0644));
#endif
    enum { ROUNDS = 60 };
    std::atomic<int> failed_writes{0}, bad_reads{0}, writers_left{(int)contents.size()};
    std::vector<std::thread> writers;
    for (const std::string& c : contents) {
        writers.emplace_back([&, c] {
            for (int i = 0; i < ROUNDS; i++)
                if (file_replace_atomic(dir.wpath("ipv4").c_str(), bytes(c), (u32)c.size()) != 0)
                    failed_writes++;
            writers_left--;
        });
    }
    // Readers only where an open file does not hold off its replacement.
    std::thread reader([&] {
#if defined(_WIN32)
        return;
#endif
        while (writers_left.load() > 0) {
            std::string got = read_file(path);
            bool whole = false;
            for (const std::string& c : contents) whole = whole || got == c;
            if (!whole) bad_reads++;
        }
    });
    for (std::thread& t : writers) t.join();
    reader.join();
    EXPECT_EQ(failed_writes.load(), 0);
    EXPECT_EQ(bad_reads.load(), 0);
    EXPECT_EQ(std::vector<std::string>{"ipv4"}, dir.entries());
#if !defined(_WIN32)
    EXPECT_EQ(0644, file_mode(path));
#endif
}

TEST(FileReplaceAtomic, LeftoversAtTheTemporaryName) {
    ScratchDir dir;
    std::string temp = temp_name("target");
    write_file(dir.path("victim"), "secret");

#if !defined(_WIN32)
    // A planted link is removed as a name, never written through.
    make_symlink(dir.path("victim"), dir.path(temp));
    EXPECT_EQ(0u, file_replace_atomic(dir.wpath("target").c_str(), bytes("one"), 3));
    EXPECT_EQ("one", read_file(dir.path("target")));
    EXPECT_EQ("secret", read_file(dir.path("victim")));
    EXPECT_FALSE(name_exists(dir.path(temp)));
#endif

    // A stale file of a crashed process with the same identifier.
    write_file(dir.path(temp), "stale stale stale");
    EXPECT_EQ(0u, file_replace_atomic(dir.wpath("target").c_str(), bytes("two"), 3));
    EXPECT_EQ("two", read_file(dir.path("target")));
    EXPECT_FALSE(name_exists(dir.path(temp)));

    // A folder cannot be removed as a name: the call fails, nothing moves.
    make_dir(dir.path(temp));
    EXPECT_EQ((u32)TARVEX_EACCES, file_replace_atomic(dir.wpath("target").c_str(), bytes("3"), 1));
    EXPECT_EQ("two", read_file(dir.path("target")));
}

TEST(FileReplaceAtomic, FailuresKeepTheTargetAndRemoveTheTemporary) {
    ScratchDir dir;
    // The move fails: the target is a folder.
    make_dir(dir.path("target"));
    EXPECT_NE(0u, file_replace_atomic(dir.wpath("target").c_str(), bytes("data"), 4));
    EXPECT_EQ(std::vector<std::string>{"target"}, dir.entries());

#if !defined(_WIN32)
    // The write fails part way: the old content stays, no temporary remains.
    write_file(dir.path("file"), "old");
    std::string data(100, 'n');
    int status = with_file_size_limit(10, [&] {
        return file_replace_atomic(dir.wpath("file").c_str(), bytes(data), (u32)data.size()) ==
                       TARVEX_E2BIG
                   ? 0
                   : 1;
    });
    EXPECT_EQ(0, status);
    EXPECT_EQ("old", read_file(dir.path("file")));
    EXPECT_EQ((std::vector<std::string>{"file", "target"}), dir.entries());
#endif
}

#if defined(_WIN32)
// Another process reads the target (or a scanner looks into it) with a
// handle that does not share deletion: the move onto it fails while the
// handle is open. A handle kept for a few milliseconds delays the update;
// one that stays open fails it with the target untouched.
TEST(FileReplaceAtomic, WaitsBrieflyForAReaderOfTheTarget) {
    ScratchDir dir;
    write_file(dir.path("ipv4"), "old");
    wide_string target = dir.wpath("ipv4");
    HANDLE reader = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
    u32 held = file_replace_atomic(target.c_str(), bytes("new"), 3);
    EXPECT_NE(0u, held) << "the move replaced a file that another handle holds";
    EXPECT_EQ("old", read_file(dir.path("ipv4")));
    EXPECT_EQ(std::vector<std::string>{"ipv4"}, dir.entries());

    // The reader lets go after 30 ms, while the replacement waits.
    std::thread closer([&] {
        Sleep(30);
        CloseHandle(reader);
    });
    EXPECT_EQ(0u, file_replace_atomic(target.c_str(), bytes("new"), 3));
    closer.join();
    EXPECT_EQ("new", read_file(dir.path("ipv4")));
    EXPECT_EQ(std::vector<std::string>{"ipv4"}, dir.entries());
}
#endif

TEST(FileTempPath, PathDotTmpDotProcessId) {
    os_wchar* t = file_temp_path(OS_W("C:\\x\\uuid"));
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(to_wide("C:\\x\\uuid.tmp." + std::to_string(os_process_id())), wide_string(t));
    free(t);
}

TEST(FileTimes, SecondsSinceTheEpoch) {
    ScratchDir dir;
    write_file(dir.path("f"), "x");
    set_mtime(dir.path("f"), 10, 999999999);  // 1970-01-01 00:00:10.999999999
    u64 seconds = 0;
    EXPECT_EQ(0u, file_path_mtime(dir.wpath("f").c_str(), &seconds));
    EXPECT_EQ(10u, seconds);

    set_mtime(dir.path("f"), 1700000000, 0);
    os_file* f = os_file_open_existing(dir.wpath("f").c_str(), OS_FILE_READ, OS_SHARE_READ);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0u, file_handle_mtime(f, &seconds));
    EXPECT_EQ(1700000000u, seconds);
    os_file_close(f);

    // Before 1970 the count has no value: refused, not wrapped.
    set_mtime(dir.path("f"), -5, 0);
    EXPECT_EQ((u32)TARVEX_EINVAL, file_path_mtime(dir.wpath("f").c_str(), &seconds));

    EXPECT_EQ((u32)TARVEX_ENOENT, file_path_mtime(dir.wpath("missing").c_str(), &seconds));
}

TEST(FileSize, OfAPath) {
    ScratchDir dir;
    write_file(dir.path("f"), std::string(1234, 's'));
    u64 size = 0;
    EXPECT_EQ(0u, file_path_size(dir.wpath("f").c_str(), &size));
    EXPECT_EQ(1234u, size);
    EXPECT_EQ((u32)TARVEX_ENOENT, file_path_size(dir.wpath("missing").c_str(), &size));
}

TEST(FileWopen, StreamsAndFailures) {
    ScratchDir dir;
    write_file(dir.path("f"), "stream");
    make_dir(dir.path("folder"));
    FILE* s = nullptr;
    ASSERT_EQ(0u, file_wopen(&s, dir.wpath("f").c_str(), OS_W("rb")));
    char buf[16] = {0};
    EXPECT_EQ(6u, fread(buf, 1, sizeof(buf), s));
    EXPECT_STREQ("stream", buf);
    fclose(s);

    s = (FILE*)1;
    EXPECT_EQ((u32)TARVEX_ENOENT, file_wopen(&s, dir.wpath("missing").c_str(), OS_W("rb")));
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ((u32)TARVEX_EACCES, file_wopen(&s, dir.wpath("folder").c_str(), OS_W("rb")));
    EXPECT_EQ(nullptr, s);
}
