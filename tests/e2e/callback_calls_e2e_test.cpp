// Calls a host makes from inside a query callback, on one of the library's
// own threads: the blocking ones are refused at once instead of waiting for
// the thread they block, and tarvex_uninit closes the client without
// waiting, on the callback thread and on the I/O loop alike.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "engine/client.h"
#include "runtime/runtime.h"
#include "support/engine_fixture.h"
#include "support/eventually.h"
#include "support/library_state.h"
#include "support/service_fixture.h"
#include "tarvex.h"

namespace {

// What the callback did, for the test's thread to read.
struct inside_callback {
    tarvex_client* client = nullptr;
    bool close_client = false;
    int sync_rc[3] = {-1, -1, -1};  // tarvex_ask, tarvex_ask_json, tarvex_ask_bin
    bool out_left_null = true;
    int file_upload_rc = -1, mem_upload_rc = -1;
    uint32_t status = 0xFFFFFFFFu;
    std::atomic<bool> done{false};

    static void callback(tarvex_response* response, void* arg) {
        inside_callback* self = (inside_callback*)arg;
        self->status = response ? response->status : 0xFFFFFFFFu;
        tarvex_free_response(response);
        tarvex_query q = json_query("/cb/q", 2000);
        int (*const asks[3])(tarvex_client*, const tarvex_query*, tarvex_response**) = {
            tarvex_ask, tarvex_ask_json, tarvex_ask_bin};
        for (int i = 0; i < 3; i++) {
            tarvex_response* out = (tarvex_response*)&q;  // must come back NULL
            self->sync_rc[i] = asks[i](self->client, &q, &out);
            if (out != nullptr) self->out_left_null = false;
        }
        static const uint8_t blob[] = {1, 2, 3};
        tarvex_upload_mem_desc mem = {"svc", nullptr, nullptr, blob, sizeof blob};
        self->mem_upload_rc = tarvex_mem_upload(self->client, &mem, nullptr, nullptr);
        tarvex_upload_file_desc file = {"svc", "no-such-file", nullptr, nullptr};
        self->file_upload_rc = tarvex_file_upload(self->client, &file, nullptr, nullptr);
        if (self->close_client) tarvex_uninit(self->client);
        self->done = true;
    }
};

class CallbackCallsTest : public ServiceFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        test_callback_thread_set(GetParam());
        ASSERT_TRUE(service->script("/cb/q", R"({"body_json": {"ok": 1}})"));
        fixed = "127.0.0.1:" + std::to_string(service->port());
    }
    void TearDown() override { test_callback_thread_set(true); }
    tarvex_client* new_client() {
        tarvex_client* client = nullptr;
        EXPECT_EQ(tarvex_init(&client), 0);
        if (client) {
            EXPECT_EQ(tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, fixed.c_str()), 0);
        }
        return client;
    }
    static bool finished(inside_callback& probe) {
        return eventually([&] { return probe.done.load(); }, std::chrono::seconds(10));
    }
    static size_t clients_alive() {
        os_lock_enter(global_lock);
        size_t n = 0;
        for (list_link* l = client_list.next; l != &client_list; l = l->next) n++;
        os_lock_leave(global_lock);
        return n;
    }
    std::string fixed;
};

TEST_P(CallbackCallsTest, BlockingCallsAreRefusedWith35) {
    inside_callback probe;
    probe.client = new_client();
    ASSERT_NE(probe.client, nullptr);
    tarvex_query q = json_query("/cb/q", 2000);
    ASSERT_EQ(tarvex_ask_json_async(probe.client, &q, inside_callback::callback, &probe), 0);
    if (!finished(probe)) {
        // The callback's thread is blocked for good: closing would hang too.
        ADD_FAILURE() << "a blocking call inside the callback did not return";
        return;
    }
    EXPECT_EQ(probe.status, 0u);
    for (int rc : probe.sync_rc) EXPECT_EQ(rc, TARVEX_EDEADLK);
    EXPECT_TRUE(probe.out_left_null);
    EXPECT_EQ(probe.mem_upload_rc, TARVEX_EDEADLK);
    EXPECT_EQ(probe.file_upload_rc, TARVEX_EDEADLK);
    // On the host's own thread the same calls work as ever.
    std::string part;
    EXPECT_EQ(ask_json(probe.client, "/cb/q", 2000, &part), 0);
    EXPECT_EQ(part, R"({"ok":1})");
    tarvex_uninit(probe.client);
}

TEST_P(CallbackCallsTest, UninitInsideTheCallbackClosesWithoutWaiting) {
    inside_callback probe;
    probe.client = new_client();
    ASSERT_NE(probe.client, nullptr);
    probe.close_client = true;
    tarvex_query q = json_query("/cb/q", 2000);
    ASSERT_EQ(tarvex_ask_json_async(probe.client, &q, inside_callback::callback, &probe), 0);
    if (!finished(probe)) {
        ADD_FAILURE() << "tarvex_uninit inside the callback did not return";
        return;
    }
    // The client goes once the callback has returned.
    EXPECT_TRUE(eventually([] { return clients_alive() == 0; }, std::chrono::seconds(10)));

    // The runtime the closed client left running serves the next client,
    // and closing that one from the host's thread stops it.
    tarvex_client* next = new_client();
    ASSERT_NE(next, nullptr);
    std::string part;
    EXPECT_EQ(ask_json(next, "/cb/q", 2000, &part), 0);
    EXPECT_EQ(part, R"({"ok":1})");
    tarvex_uninit(next);
    os_lock_enter(global_lock);
    EXPECT_EQ(runtime_users.users, 0u);
    EXPECT_EQ(io_loop_base, nullptr);
    os_lock_leave(global_lock);
}

INSTANTIATE_TEST_SUITE_P(CallbackThread, CallbackCallsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("On") : std::string("Off");
                         });

}  // namespace
