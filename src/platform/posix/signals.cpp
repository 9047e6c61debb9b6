// The descriptor check and the guard against SIGPIPE on host threads.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"

static_assert(sizeof(sigset_t) <= sizeof(((os_sigpipe_guard*)0)->saved_mask),
              "the guard holds a signal mask");

u32 os_descriptors_available(u32 count) {
    enum { MAX_PROBE = 16 };
    int fds[MAX_PROBE + 1];
    u32 opened = 0;
    u32 ok = 1;
    if (count > MAX_PROBE) count = MAX_PROBE;
    while (opened < count) {
        if (pipe2(fds + opened, O_CLOEXEC) != 0) {
            ok = 0;
            break;
        }
        opened += 2;
    }
    for (u32 i = 0; i < opened; i++) close(fds[i]);
    return ok;
}

static int sigpipe_pending(void) {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0) return 0;
    return sigismember(&pending, SIGPIPE) == 1;
}

void os_sigpipe_guard_enter(os_sigpipe_guard* guard) {
    guard->armed = 0;
    // A SIGPIPE already pending belongs to the host; consuming one later
    // could take it, so the thread is left as it is.
    if (sigpipe_pending()) return;
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &block, &saved) != 0) return;
    memcpy(guard->saved_mask, &saved, sizeof saved);
    guard->armed = 1;
}

void os_sigpipe_guard_leave(os_sigpipe_guard* guard) {
    if (!guard->armed) return;
    guard->armed = 0;
    sigset_t saved;
    memcpy(&saved, guard->saved_mask, sizeof saved);
    if (sigpipe_pending()) {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGPIPE);
        struct timespec zero = {0, 0};
        int rc;
        do {
            rc = sigtimedwait(&only, NULL, &zero);
        } while (rc < 0 && errno == EINTR);
    }
    pthread_sigmask(SIG_SETMASK, &saved, NULL);
}
