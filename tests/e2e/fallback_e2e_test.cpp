// The second attempt of a query on the secondary server: when it starts,
// what it carries, and that the query is still delivered once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/server_config.h"
#include "config/server_config_slots.h"
#include "engine/client.h"
#include "support/library_state.h"
#include "support/service_fixture.h"
#include "tarvex.h"
#include "transport/testing.h"

namespace {

u32 ignore_event_post(u32) { return 0; }

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void endpoint_fill(endpoint* ep, int port, u32 response_ms) {
    memset(ep, 0, sizeof *ep);
    ep->host = (char*)"127.0.0.1";
    ep->host_length = 9;
    ep->addr.family = IPV4_FAMILY_INET;
    ep->addr.addr = 0x0100007Fu;  // 127.0.0.1, network order
    ep->http_port = (u16)port;
    ep->https_port = (u16)port;
    ep->response_time_ms = response_ms;
}

struct delivery {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<u32, std::string>> got;  // status, part
    std::vector<double> times;

    static void callback(tarvex_response* r, void* arg) {
        delivery* self = (delivery*)arg;
        std::pair<u32, std::string> item(r ? r->status : 0xFFFFFFFFu, "");
        if (r && r->status == 0 && r->part) item.second.assign((const char*)r->part, r->length);
        tarvex_free_response(r);
        std::lock_guard<std::mutex> g(self->m);
        self->got.push_back(item);
        self->times.push_back(now_seconds());
        self->cv.notify_all();
    }
};

class FallbackE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test_library_attach();
        slot_test_set_event_post(ignore_event_post);
    }
    static void TearDownTestSuite() { slot_test_set_event_post(nullptr); }

    void SetUp() override {
        ASSERT_TRUE(primary.start(test_service_script()));
        ASSERT_TRUE(secondary.start(test_service_script()));
    }
    void TearDown() override { close_client(); }
    void close_client() {
        if (client) tarvex_uninit(client);
        client = nullptr;
    }

    // Gives the client a configuration of the two services with the
    // benchmarked response times p and f.
    void use_servers(u32 p, u32 f) {
        server_config* config = server_config_new();
        ASSERT_NE(config, nullptr);
        endpoint ep;
        endpoint_fill(&ep, primary.port(), p);
        ASSERT_EQ(0u, server_config_set_primary(config, &ep));
        endpoint_fill(&ep, secondary.port(), f);
        ASSERT_EQ(0u, server_config_set_secondary(config, &ep));
        ASSERT_EQ(0u, server_config_create_slots(config));
        client_ctx* c = (client_ctx*)client;
        os_lock_enter(c->lock);
        ASSERT_EQ(c->fixed_config, nullptr);
        c->fixed_config = config;
        os_lock_leave(c->lock);
    }

    TestService primary;
    TestService secondary;
    tarvex_client* client = nullptr;
};

TEST_F(FallbackE2E, SecondAttemptStartsAfterTheDelayAndTheQueryIsDeliveredOnce) {
    static const char kSecond[] = R"({"body_json": "second"})";
    struct {
        const char* name;
        u32 budget, p, f;
        const char* primary_answer;
        const char* secondary_answer;
        u32 delay_ms;           // when the second attempt is due; 0: never
        u32 status;             // of the one delivery
        const char* delivered;  // its part
        int settle_ms;          // how long after the submission to watch for more deliveries
    } cases[] = {
        // 200 + (4000 - 400) / 2; the first server answers later and is ignored.
        {"slow first", 4000, 200, 200, R"({"body_json": "first", "delay_ms": 3000})", kSecond, 2000,
         0, "\"second\"", 3800},
        // (1000 - 700) / 2 is below the floor of 200 ms.
        {"floor", 1000, 0, 700, R"({"body_json": "first", "delay_ms": 900})", kSecond, 200, 0,
         "\"second\"", 1600},
        // A failed first attempt waits for the second one.
        {"first fails", 4000, 200, 200, R"({"status": 500})", kSecond, 2000, 0, "\"second\"", 2800},
        // A timed-out first attempt is delivered at once; the second
        // attempt's later answer is dropped.
        {"first times out", 2000, 0, 0, R"({"body_json": "first", "delay_ms": 4000})",
         R"({"body_json": "second", "delay_ms": 1800})", 1000, 110, "", 3500},
        // An answer before the timer fires leaves the second server alone.
        {"first answers", 3000, 200, 200, R"({"body_json": "first"})", kSecond, 0, 0, "\"first\"",
         2600},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        close_client();
        ASSERT_TRUE(primary.reset());
        ASSERT_TRUE(secondary.reset());
        ASSERT_TRUE(primary.script("/svc", c.primary_answer));
        ASSERT_TRUE(secondary.script("/svc", c.secondary_answer));
        ASSERT_EQ(0, tarvex_init(&client));
        use_servers(c.p, c.f);

        tarvex_query q = json_query("svc", c.budget);
        delivery d;
        double submitted = now_seconds();
        ASSERT_EQ(0, tarvex_ask_json_async(client, &q, &delivery::callback, &d));
        {
            std::unique_lock<std::mutex> g(d.m);
            ASSERT_TRUE(d.cv.wait_for(g, std::chrono::seconds(20), [&] { return !d.got.empty(); }));
        }
        // Whatever the other attempt does later must not reach the callback.
        double settle_until = submitted + c.settle_ms / 1000.0;
        while (now_seconds() < settle_until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));

        {
            std::lock_guard<std::mutex> g(d.m);
            ASSERT_EQ(d.got.size(), 1u);
            EXPECT_EQ(d.got[0].first, c.status);
            EXPECT_EQ(d.got[0].second, c.delivered);
        }
        std::vector<recorded_request> first = recorded_requests(primary);
        std::vector<recorded_request> second = recorded_requests(secondary);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].header("X-Tarvex-Fallback"), "<absent>");
        if (c.delay_ms == 0) {
            EXPECT_TRUE(second.empty());
            continue;
        }
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(second[0].header("X-Tarvex-Fallback"), "1");
        // Not before the delay (a little slack for the two clocks' rounding).
        EXPECT_GE(second[0].time - submitted, c.delay_ms / 1000.0 - 0.025);
    }
}

}  // namespace
