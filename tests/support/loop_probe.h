// A probe that runs one callback on an event base's loop and tells the test
// thread which thread ran it.
#ifndef TARVEX_TEST_LOOP_PROBE_H
#define TARVEX_TEST_LOOP_PROBE_H

#include <event2/event.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/platform.h"
#include "runtime/event_mailbox.h"

struct LoopProbe {
    std::mutex m;
    std::condition_variable cv;
    int runs = 0;
    short last_what = 0;
    u32 thread = 0;
    struct event* ev = nullptr;

    static void callback(evutil_socket_t, short what, void* arg) {
        LoopProbe* p = static_cast<LoopProbe*>(arg);
        std::lock_guard<std::mutex> g(p->m);
        p->runs++;
        p->last_what = what;
        p->thread = os_thread_id();
        p->cv.notify_all();
    }

    explicit LoopProbe(struct event_base* base) { ev = event_new(base, -1, 0, callback, this); }

    // Waits (at most a minute, so that a lost wake-up fails instead of
    // hanging) until the callback has run `count` times in all.
    bool wait_runs(int count) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(60), [&] { return runs >= count; });
    }

    int run_count() {
        std::lock_guard<std::mutex> g(m);
        return runs;
    }

    u32 ran_on() {
        std::lock_guard<std::mutex> g(m);
        return thread;
    }
};

#endif
