// Where request_complete delivers: on the callback thread for requests that
// go through it while that thread runs, else on the completing thread.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "config/server_config.h"
#include "engine/request.h"
#include "runtime/runtime.h"
#include "support/library_state.h"
#include "transport/response.h"

namespace {

// Checks on which thread a completed request's callback runs. The callback, note, stores the call
// count, the status and its own thread id in a Seen, and the test compares that id with its own
// thread's. Requests are completed with the runtime up, then once more after its release. The
// mutex in Seen covers the time in which the callback thread may still be writing; the plain reads
// come after the release.
struct Seen {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    u32 thread = 0;
    u32 status = 0;
    bool wait_calls(int n) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(60), [&] { return calls >= n; });
    }
};

void note(response* resp, void* arg) {
    Seen* s = (Seen*)arg;
    std::lock_guard<std::mutex> g(s->m);
    s->calls++;
    s->thread = os_thread_id();
    // 99999 marks a call without a response, so that it cannot pass for the expected 20011 or 110.
    s->status = resp ? resp->status : 99999;
    response_free(resp);
    s->cv.notify_all();
}

request* make_request(Seen* seen, u32 flags) {
    tarvex_query q;
    memset(&q, 0, sizeof q);
    q.path = "svc";
    request* r = nullptr;
    EXPECT_EQ(0u, request_new(&q, &r, REQUEST_KIND_AUTO));
    r->callback = note;
    r->arg = seen;
    r->desc.flags |= flags;
    return r;
}

class Delivery : public ::testing::Test {
protected:
    void SetUp() override {
        test_library_attach();
        test_settings_reset();
    }
};

TEST_F(Delivery, ThroughTheCallbackThreadWhileItRuns) {
    ASSERT_EQ(0u, runtime_acquire());
    Seen via_thread;
    request_complete(make_request(&via_thread, REQUEST_VIA_CALLBACK_THREAD), 20011, nullptr);
    // Waiting before runtime_release shows that the callback thread delivers while it runs, not
    // just when the release works off the queue.
    ASSERT_TRUE(via_thread.wait_calls(1));
    Seen here;
    request_complete(make_request(&here, 0), 110, nullptr);
    runtime_release();  // runs what is still queued

    EXPECT_EQ(1, via_thread.calls);
    EXPECT_EQ(20011u, via_thread.status);
    EXPECT_NE(os_thread_id(), via_thread.thread);
    EXPECT_EQ(1, here.calls);
    EXPECT_EQ(110u, here.status);
    EXPECT_EQ(os_thread_id(), here.thread);

    // With the callback thread gone the post is refused: delivered here.
    Seen after;
    request_complete(make_request(&after, REQUEST_VIA_CALLBACK_THREAD), 125, nullptr);
    EXPECT_EQ(1, after.calls);
    EXPECT_EQ(os_thread_id(), after.thread);
}

}  // namespace
