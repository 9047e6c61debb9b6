// Threads started with an optional stack reservation and joined.
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <errno.h>

#include "platform/platform.h"
#include "platform/posix/alloc.h"

struct os_thread {
    pthread_t handle;
    os_thread_fn fn;
    void* arg;
};

static void* thread_main(void* p) {
    os_thread* t = (os_thread*)p;
    // The library's threads never receive SIGPIPE: a write to a closed
    // connection must fail with an error, not end the host process.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    t->fn(t->arg);
    return nullptr;
}

os_thread* os_thread_start(os_thread_fn fn, void* arg, size_t stack_reserve) {
    os_thread* t = (os_thread*)posix_alloc(sizeof(os_thread));
    if (!t) return nullptr;
    t->fn = fn;
    t->arg = arg;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack_reserve != 0) {
        size_t size =
            stack_reserve < (size_t)PTHREAD_STACK_MIN ? (size_t)PTHREAD_STACK_MIN : stack_reserve;
        long page = sysconf(_SC_PAGESIZE);
        if (page > 0) size = (size + (size_t)page - 1) / (size_t)page * (size_t)page;
        pthread_attr_setstacksize(&attr, size);
    }
    int rc = pthread_create(&t->handle, &attr, thread_main, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        free(t);
        os_set_last_error(rc == EAGAIN ? (u32)OS_ERROR_NOT_ENOUGH_MEMORY : os_errno_to_windows(rc));
        return nullptr;
    }
    return t;
}

void os_thread_join(os_thread* t) {
    if (!t) return;
    pthread_join(t->handle, nullptr);
    free(t);
}

// The calling thread's id, asked of the kernel once per thread: the mailbox
// asks it on every post. A forked child's one thread forgets the parent's.
static __thread u32 cached_thread_id;
static pthread_once_t thread_id_once = PTHREAD_ONCE_INIT;

static void thread_id_forget(void) { cached_thread_id = 0; }
static void thread_id_register_fork(void) { pthread_atfork(nullptr, nullptr, thread_id_forget); }

u32 os_thread_id(void) {
    u32 id = cached_thread_id;
    if (id == 0) {
        pthread_once(&thread_id_once, thread_id_register_fork);
        id = (u32)gettid();
        cached_thread_id = id;
    }
    return id;
}

u32 os_process_id(void) { return (u32)getpid(); }

void os_sleep_ms(u32 ms) {
    struct timespec left;
    left.tv_sec = ms / 1000;
    left.tv_nsec = (long)(ms % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}
