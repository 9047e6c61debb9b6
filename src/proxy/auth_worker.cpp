// The security packages' worker thread and its queue.
#include "proxy/auth_worker.h"

#include <atomic>

#include "foundation/blocking_queue.h"
#include "tarvex.h"

namespace {

// Guards the start and the end of the worker and every job's counts.
std::atomic<os_lock*> g_lock{nullptr};
os_thread* g_thread = nullptr;
blocking_queue g_queue;
u32 g_running = 0;

os_lock* worker_lock() {
    os_lock* lock = g_lock.load();
    if (lock) return lock;
    os_lock* fresh = os_lock_create();
    if (!fresh) return NULL;
    if (!g_lock.compare_exchange_strong(lock, fresh)) {
        os_lock_destroy(fresh);
        return lock;
    }
    return fresh;
}

// Drops one reference; the caller holds the lock. 1 when it was the last.
int job_unref_locked(auth_job* job) { return --job->refs == 0; }

u32 worker_main(void* arg) {
    (void)arg;
    for (;;) {
        list_link* node = blocking_queue_pop(&g_queue);
        if (!node) return 0;
        auth_job* job = list_entry(node, auth_job, links);
        os_lock* lock = worker_lock();
        os_lock_enter(lock);
        u32 stopping = !g_running;
        u32 skip = job->cancelled || stopping;
        os_lock_leave(lock);
        if (!skip) job->run(job);
        os_lock_enter(lock);
        if (!job->cancelled && !stopping) {
            job->notified = 1;
            job->notify(job->notify_arg);
        }
        int last = job_unref_locked(job);
        os_lock_leave(lock);
        if (last) job->release(job);
    }
}

}  // namespace

u32 auth_worker_submit(auth_job* job) {
    os_lock* lock = worker_lock();
    if (!lock) return TARVEX_ENOMEM;
    list_init(&job->links);
    job->refs = 2;
    job->cancelled = 0;
    job->notified = 0;
    os_lock_enter(lock);
    u32 rc = 0;
    if (!g_running) {
        if (blocking_queue_init(&g_queue, 0xFFFFFFFFu) != 0) {
            rc = TARVEX_ENOMEM;
        } else {
            g_running = 1;
            g_thread = os_thread_start(worker_main, NULL, 0);
            if (!g_thread) {
                g_running = 0;
                blocking_queue_destroy(&g_queue);
                rc = TARVEX_ENOMEM;
            }
        }
    }
    if (rc == 0 && blocking_queue_push(&g_queue, &job->links) != 0) rc = TARVEX_ENOMEM;
    os_lock_leave(lock);
    return rc;
}

int auth_job_cancel(auth_job* job) {
    os_lock* lock = worker_lock();
    os_lock_enter(lock);
    job->cancelled = 1;
    int notified = (int)job->notified;
    int last = job_unref_locked(job);
    os_lock_leave(lock);
    if (last) job->release(job);
    return notified;
}

void auth_job_done(auth_job* job) {
    os_lock* lock = worker_lock();
    os_lock_enter(lock);
    int last = job_unref_locked(job);
    os_lock_leave(lock);
    if (last) job->release(job);
}

void auth_worker_shutdown(void) {
    os_lock* lock = g_lock.load();
    if (!lock) return;
    os_lock_enter(lock);
    os_thread* thread = g_thread;
    u32 was_running = g_running;
    g_running = 0;
    g_thread = NULL;
    os_lock_leave(lock);
    if (!was_running) return;
    blocking_queue_stop(&g_queue);
    os_thread_join(thread);
    blocking_queue_destroy(&g_queue);
}
