// Checks of the posix backend.
#if !defined(_WIN32)
#  include <gtest/gtest.h>
#  include <pthread.h>
#  include <signal.h>
#  include <unistd.h>
#  include <errno.h>

#  include "platform/platform.h"

struct thread_probe {
    size_t stack_size;
    u32 thread_id;
    int write_errno;
};

static u32 probe_thread(void* arg) {
    thread_probe* p = (thread_probe*)arg;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &p->stack_size);
    pthread_attr_destroy(&attr);
    p->thread_id = os_thread_id();
    // A write into a pipe whose reader is gone must fail with EPIPE rather
    // than raise SIGPIPE, which would end the process.
    int fds[2];
    if (pipe(fds) == 0) {
        close(fds[0]);
        ssize_t n = write(fds[1], "x", 1);
        p->write_errno = n < 0 ? errno : 0;
        close(fds[1]);
    }
    return 0;
}

TEST(Thread, StackReservationAndJoin) {
    const size_t sizes[] = {2u << 20, 100000};
    for (size_t reserve : sizes) {
        thread_probe probe = {0, 0, 0};
        os_thread* t = os_thread_start(probe_thread, &probe, reserve);
        ASSERT_NE(nullptr, t);
        os_thread_join(t);  // the probe's fields are complete after the join
        EXPECT_GE(probe.stack_size, reserve);
        EXPECT_NE(0u, probe.thread_id);
        EXPECT_NE(os_thread_id(), probe.thread_id);
        EXPECT_EQ(EPIPE, probe.write_errno);
    }
}

TEST(Thread, DefaultStackAndIds) {
    thread_probe probe = {0, 0, 0};
    os_thread* t = os_thread_start(probe_thread, &probe, 0);
    ASSERT_NE(nullptr, t);
    os_thread_join(t);
    EXPECT_GT(probe.stack_size, 0u);
    EXPECT_EQ((u32)getpid(), os_process_id());
    EXPECT_EQ((u32)getpid(), os_thread_id());  // the main thread's id is the process's
}
#endif
