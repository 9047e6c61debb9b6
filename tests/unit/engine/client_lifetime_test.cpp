// The lifetime of a client handle against calls that race with its close:
// the walk of option 20 over every client, and calls on the handle while
// tarvex_uninit runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/engine_fixture.h"
#include "engine/client.h"
#include "engine/client_close_step.h"
#include "runtime/runtime.h"
#include "runtime/testing.h"
#include "tarvex.h"

namespace {

// Option 20 without a client locks every client in the list. Clients that
// close meanwhile must have left the list before their lock goes; under the
// sanitizers a lock taken after its deletion is reported, natively it hangs.
TEST(ClientLifetime, PlainUploadsWalkWhileClientsClose) {
    test_attach();
    std::atomic<bool> done{false};
    std::atomic<u32> walks{0};
    std::thread setter([&] {
        u32 on = 0;
        while (!done.load()) {
            EXPECT_EQ(0, tarvex_set_option(nullptr, 20, on));
            on ^= 1;
            walks++;
        }
    });
    tarvex_client* keep = nullptr;
    ASSERT_EQ(0, tarvex_init(&keep));  // the runtime stays up between rounds
    for (int round = 0; round < 300; round++) {
        tarvex_client* client = nullptr;
        ASSERT_EQ(0, tarvex_init(&client));
        tarvex_uninit(client);
    }
    done = true;
    setter.join();
    tarvex_uninit(keep);
    EXPECT_GT(walks.load(), 0u);
    EXPECT_EQ(0, tarvex_set_option(nullptr, 20, 0));
}

// A stop that cannot be posted (no memory for the mailbox's record) is
// reported to tarvex_uninit, which signals it again: the call returns.
TEST(ClientLifetime, UninitReturnsWhenTheStopCannotBePosted) {
    test_attach();
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    os_lock_enter(global_lock);
    struct event_base* timer_base = timer_loop_base;
    os_lock_leave(global_lock);
    mailbox_test_fail_next_post(timer_base);
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    std::thread closer([&] {
        tarvex_uninit(client);
        std::lock_guard<std::mutex> g(m);
        returned = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> g(m);
    if (!cv.wait_for(g, std::chrono::seconds(10), [&] { return returned; })) {
        // The closer is stuck for good; nothing after this could end.
        ADD_FAILURE() << "tarvex_uninit waits for a stop that was never posted";
        fprintf(stderr, "tarvex_uninit did not return\n");
        std::_Exit(1);
    }
    g.unlock();
    closer.join();
}

// Runs fn on a thread of its own; false when it has not returned within
// 10 s (the process then ends: the stuck thread could never be joined).
template <typename Fn> bool returns_in_time(Fn fn, const char* what) {
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    std::thread t([&] {
        fn();
        std::lock_guard<std::mutex> g(m);
        returned = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> g(m);
    if (!cv.wait_for(g, std::chrono::seconds(10), [&] { return returned; })) {
        ADD_FAILURE() << what << " did not return";
        fprintf(stderr, "%s did not return\n", what);
        std::_Exit(1);
    }
    g.unlock();
    t.join();
    return true;
}

struct event_base* io_base() {
    os_lock_enter(global_lock);
    struct event_base* base = io_loop_base;
    os_lock_leave(global_lock);
    return base;
}

// Wake-ups of the I/O loop that cannot be posted (no memory for the
// mailbox's record). A submission whose wake-up is lost fails with 12 and
// never calls back, instead of leaving its query unseen by the loop (a
// synchronous ask then waited for ever); the next one goes out. The close
// step's wake-up is tried again until it is posted, so tarvex_uninit returns.
TEST(ClientLifetime, LostWakeUpsStrandNeitherAQueryNorTheClose) {
    test_attach();
    test_config_install(test_config_new(0, 0, false));
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    tarvex_query q = {};
    q.path = "svc/ask";
    q.timeout_ms = 2000;

    callback_probe lost;
    mailbox_test_fail_next_post(io_base());
    EXPECT_EQ(12, tarvex_ask_async(client, &q, callback_probe::callback, &lost));
    mailbox_test_fail_next_post(io_base());
    returns_in_time(
        [&] {
            tarvex_response* out = nullptr;
            EXPECT_EQ(12, tarvex_ask(client, &q, &out));
            EXPECT_EQ(out, nullptr);
        },
        "a synchronous ask whose wake-up was lost");
    callback_probe next;
    EXPECT_EQ(0, tarvex_ask_async(client, &q, callback_probe::callback, &next));
    EXPECT_TRUE(next.wait(1));

    // The stop on the timer loop wakes the I/O loop for the close step.
    mailbox_test_fail_next_post(io_base());
    returns_in_time([&] { tarvex_uninit(client); }, "tarvex_uninit");
    EXPECT_TRUE(lost.got().empty()) << "a failed submission calls back nothing";
    test_config_clear();
}

// Holds the callback thread's close item of a client until released, so
// that the client is closed and not yet destroyed.
struct close_hold {
    std::mutex m;
    std::condition_variable cv;
    client_ctx* held = nullptr;
    bool release = false;
};
close_hold* hold;

void held_close_step(client_ctx* client) {
    {
        std::unique_lock<std::mutex> g(hold->m);
        hold->held = client;
        hold->cv.notify_all();
        hold->cv.wait(g, [] { return hold->release; });
    }
    client_destroy_request(client);
}

void no_callback(tarvex_response* resp, void*) { tarvex_free_response(resp); }

// While tarvex_uninit is under way the handle still exists: every call on
// it is refused with 125, and none leaves anything behind in the client.
TEST(ClientLifetime, CallsDuringUninitAreRefusedWith125) {
    test_attach();
    test_callback_thread_set(true);
    test_config_install(test_config_new(0, 0, false));
    close_hold h;
    hold = &h;
    callback_thread_test_set_close_step(held_close_step);

    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    std::thread closer([&] { tarvex_uninit(client); });
    {
        std::unique_lock<std::mutex> g(h.m);
        ASSERT_TRUE(h.cv.wait_for(g, std::chrono::seconds(10), [&] { return h.held != nullptr; }));
    }

    tarvex_query q = {};
    q.path = "svc/ask";
    tarvex_response* out = nullptr;
    EXPECT_EQ(125, tarvex_ask_async(client, &q, no_callback, nullptr));
    EXPECT_EQ(125, tarvex_ask(client, &q, &out));
    EXPECT_EQ(nullptr, out);
    // A fixed server set now would never be released with the client.
    EXPECT_EQ(125, tarvex_set_option(client, 28, "127.0.0.1:8080"));

    {
        std::lock_guard<std::mutex> g(h.m);
        h.release = true;
        h.cv.notify_all();
    }
    closer.join();
    callback_thread_test_set_close_step(nullptr);
    hold = nullptr;
    test_config_clear();
}

}  // namespace
