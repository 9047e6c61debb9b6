#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/platform.h"

// The translation exists on posix only; on Windows the numbers are the
// system's own.
#if !defined(_WIN32)

struct errno_row {
    int err;
    u32 expected;
};

TEST(ErrnoTranslation, WindowsNumbers) {
    const errno_row rows[] = {
        {0, 0},
        {ENOENT, 2},
        {ENOTDIR, 3},
        {EACCES, 5},
        {EPERM, 5},
        {EISDIR, 5},
        {EMFILE, 4},
        {ENFILE, 4},
        {EBADF, 6},
        {ENOMEM, 8},
        {EEXIST, 80},
        {EINVAL, 87},
        {ENOSPC, 112},
        {EFBIG, 223},
        {EBUSY, 170},
        {ENAMETOOLONG, 206},
        {ELOOP, 1921},
        {EROFS, 19},
        {EIO, 1117},
        {EFAULT, 487},
        {ETXTBSY, 32},
        // Without a Windows counterpart: a number that no caller's table knows.
        {ECHILD, 31},
        {EDOM, 31},
    };
    for (const errno_row& r : rows) EXPECT_EQ(r.expected, os_errno_to_windows(r.err)) << r.err;
}

TEST(ErrnoTranslation, WinsockNumbers) {
    const errno_row rows[] = {
        {0, 0},
        {EAGAIN, 10035},
        {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10036},
        {EINTR, 10004},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {EBADF, 10009},
        {EFAULT, 10014},
        {EINVAL, 10022},
        {EMFILE, 10024},
        {EALREADY, 10037},
        {ENOTSOCK, 10038},
        {EDESTADDRREQ, 10039},
        {EMSGSIZE, 10040},
        {EPROTONOSUPPORT, 10043},
        {EOPNOTSUPP, 10045},
        {EAFNOSUPPORT, 10047},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {ENETDOWN, 10050},
        {ENETUNREACH, 10051},
        {ENETRESET, 10052},
        {ECONNABORTED, 10053},
        {ENOBUFS, 10055},
        {EISCONN, 10056},
        {ENOTCONN, 10057},
        {ESHUTDOWN, 10058},
        {EHOSTDOWN, 10064},
        {EHOSTUNREACH, 10065},
        {ECHILD, 10107},
    };
    for (const errno_row& r : rows) EXPECT_EQ(r.expected, os_errno_to_winsock(r.err)) << r.err;
}

TEST(ErrnoTranslation, SocketErrorReadsThisThreadsErrno) {
    errno = ECONNREFUSED;
    EXPECT_EQ(10061u, os_socket_last_error());
}

#endif

TEST(LastError, IsPerThread) {
    // Starting and joining a thread are system calls that may overwrite the
    // caller's last error on Windows; so the two threads meet through
    // atomics alone while the values are compared.
    std::atomic<int> step{0};
    u32 seen_there = 1;
    std::thread other([&] {
        while (step.load() != 1) {}
        seen_there = os_last_error();
        os_set_last_error(99);
        step = 2;
        while (step.load() != 3) {}
    });
    os_set_last_error(1234);
    step = 1;
    while (step.load() != 2) {}
    u32 seen_here = os_last_error();
    step = 3;
    other.join();
    EXPECT_NE(1234u, seen_there);
    EXPECT_EQ(1234u, seen_here);
}
