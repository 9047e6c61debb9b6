// Auto-reset events: a mutex, a condition variable on the monotonic clock
// and a signalled flag. A set with nobody waiting stays pending; a wait
// that returns 0 consumes the signal, so one set releases one waiter.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include "platform/platform.h"
#include "platform/posix/alloc.h"

// Threads share one flag, guarded by the mutex, and every test or change of it after creation is
// made with that mutex held. Setting raises the flag and wakes a waiter; waiting sleeps until the
// flag is up or a deadline passes, then lowers it. Sets do not add up: two before a wait release
// one waiter.
struct os_event {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int signalled;
};

os_event* os_event_create(void) {
    os_event* ev = (os_event*)posix_alloc(sizeof(os_event));
    if (!ev) return nullptr;
    int rc = pthread_mutex_init(&ev->mutex, nullptr);
    if (rc != 0) {
        free(ev);
        // pthread calls return their error code instead of setting errno, so rc is converted.
        os_set_last_error(os_errno_to_windows(rc));
        return nullptr;
    }
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must match the clock read in os_event_wait, or the deadline would be measured against
    // another time base.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    rc = pthread_cond_init(&ev->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) {
        pthread_mutex_destroy(&ev->mutex);
        free(ev);
        os_set_last_error(os_errno_to_windows(rc));
        return nullptr;
    }
    ev->signalled = 0;
    return ev;
}

void os_event_destroy(os_event* ev) {
    if (!ev) return;
    pthread_cond_destroy(&ev->cond);
    pthread_mutex_destroy(&ev->mutex);
    free(ev);
}

void os_event_set(os_event* ev) {
    pthread_mutex_lock(&ev->mutex);
    ev->signalled = 1;
    pthread_cond_signal(&ev->cond);
    pthread_mutex_unlock(&ev->mutex);
}

u32 os_event_wait(os_event* ev, u32 timeout_ms) {
    struct timespec deadline;
    if (timeout_ms != OS_WAIT_INFINITE) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeout_ms / 1000;
        deadline.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
        // One carry is enough, as both parts are below a second: 1500 ms from 10.7 s gives 11 s
        // and 1200000000 ns, which becomes 12.2 s.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    pthread_mutex_lock(&ev->mutex);
    // A wake-up may be spurious, or another waiter may have taken the signal, so the flag decides.
    // The deadline is absolute, so waiting again does not lengthen the time-out.
    while (!ev->signalled) {
        if (timeout_ms == OS_WAIT_INFINITE) {
            pthread_cond_wait(&ev->cond, &ev->mutex);
        } else if (pthread_cond_timedwait(&ev->cond, &ev->mutex, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    u32 result = 110;
    // Tested after a time-out too: a set that arrived just then still counts.
    if (ev->signalled) {
        ev->signalled = 0;
        result = 0;
    }
    pthread_mutex_unlock(&ev->mutex);
    return result;
}
