/*
 * thread_shim.h: the lock and condition variable that examples/ask.c waits
 * with. The C11 thread functions where the C library has them; on Windows,
 * whose C runtime (mingw-w64's included) lacks <threads.h>, a slim
 * reader/writer lock and a condition variable of the system.
 */
#ifndef TARVEX_EXAMPLE_THREAD_SHIM_H
#define TARVEX_EXAMPLE_THREAD_SHIM_H

#if defined(_WIN32)
#  include <windows.h>

typedef struct {
    SRWLOCK lock;
    CONDITION_VARIABLE cond;
} shim_signal;

static int shim_signal_init(shim_signal* s) {
    InitializeSRWLock(&s->lock);
    InitializeConditionVariable(&s->cond);
    return 1;
}
static void shim_signal_destroy(shim_signal* s) { (void)s; }
static void shim_lock(shim_signal* s) { AcquireSRWLockExclusive(&s->lock); }
static void shim_unlock(shim_signal* s) { ReleaseSRWLockExclusive(&s->lock); }
static void shim_notify(shim_signal* s) { WakeConditionVariable(&s->cond); }
/* Called with the lock held; holds it again on return. */
static void shim_wait(shim_signal* s) {
    SleepConditionVariableSRW(&s->cond, &s->lock, INFINITE, 0);
}

#else
#  include <threads.h>

typedef struct {
    mtx_t lock;
    cnd_t cond;
} shim_signal;

/* 1 when both were made, else 0 (and neither is left). */
static int shim_signal_init(shim_signal* s) {
    if (mtx_init(&s->lock, mtx_plain) != thrd_success) return 0;
    if (cnd_init(&s->cond) != thrd_success) {
        mtx_destroy(&s->lock);
        return 0;
    }
    return 1;
}
static void shim_signal_destroy(shim_signal* s) {
    cnd_destroy(&s->cond);
    mtx_destroy(&s->lock);
}
static void shim_lock(shim_signal* s) { mtx_lock(&s->lock); }
static void shim_unlock(shim_signal* s) { mtx_unlock(&s->lock); }
static void shim_notify(shim_signal* s) { cnd_signal(&s->cond); }
static void shim_wait(shim_signal* s) { cnd_wait(&s->cond, &s->lock); }
#endif

#endif
