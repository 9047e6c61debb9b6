// Stress through the exported interface against a server of the tests' own
// on 127.0.0.1 that answers, delays and drops connections: many threads
// that ask, push, set options and close their clients at random, and a long
// run of queries against a server that drops one connection in ten. Every
// asynchronous query that was queued is delivered exactly once (counted per
// query), with a defined result code; the threaded run is also a run under
// ThreadSanitizer.
#if !defined(_WIN32)
#  include <gtest/gtest.h>

#  include <atomic>
#  include <chrono>
#  include <memory>
#  include <random>
#  include <string>
#  include <thread>
#  include <vector>

#  include "support/delivery_ledger.h"
#  include "support/engine_fixture.h"
#  include "support/library_state.h"
#  include "support/stress_peer.h"
#  include "tarvex.h"
#  include "transport/testing.h"

namespace {

#  if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#  else
constexpr bool kSanitized = false;
#  endif

// Error runs of a slot post configuration events; here they are dropped,
// so that no configuration pass starts.
u32 ignore_event_post(u32) { return 0; }

class Stress : public ::testing::Test {
protected:
    void SetUp() override {
        test_library_attach();
        test_config_clear();
        slot_test_set_event_post(ignore_event_post);
    }
    void TearDown() override { slot_test_set_event_post(nullptr); }

    // Every query queued delivered once, with a defined code; the others
    // never.
    static void check(Ledger& l, const std::vector<char>& queued) {
        int missing = 0, twice = 0, undefined = 0, unasked = 0;
        for (size_t i = 0; i < queued.size(); i++) {
            int c = l.calls[i].load();
            if (queued[i] && c == 0) missing++;
            if (c > 1) twice++;
            if (!queued[i] && c != 0) unasked++;
            if (c && !defined_code(l.status[i].load())) undefined++;
        }
        EXPECT_EQ(missing, 0) << "queued queries never delivered";
        EXPECT_EQ(twice, 0) << "queries delivered more than once";
        EXPECT_EQ(unasked, 0) << "refused queries delivered";
        EXPECT_EQ(undefined, 0) << "deliveries with a code without meaning";
    }
};

// 32 threads, each with its own client, pick at random: an asynchronous or
// a synchronous ask, a push, an option set, or closing the client (its
// pending queries are delivered then, with 125) and making a new one.
// The server answers, delays one request in five and drops one in ten.
TEST_F(Stress, ThreadsAskPushSetOptionsAndCloseAtRandom) {
    StressPeer::Mix mix;
    mix.drop_percent = 10;
    mix.delay_percent = 20;
    mix.delay_ms = 15;
    StressPeer peer;
    ASSERT_TRUE(peer.start(mix));
    const std::string server = "127.0.0.1:" + std::to_string(peer.port());
    const int threads = 32;
    const int ops = kSanitized ? 60 : 250;
    Ledger ledger((size_t)threads * ops);
    std::vector<char> queued((size_t)threads * ops, 0);
    std::atomic<long> queued_count{0}, sync_undefined{0}, option_undefined{0};
    tarvex_client* keep = nullptr;
    ASSERT_EQ(0, tarvex_init(&keep));  // the runtime stays up through the run

    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&, t] {
            std::minstd_rand rng((unsigned)t + 1);
            tarvex_client* client = nullptr;
            auto open = [&] {
                if (tarvex_init(&client) != 0) {
                    client = nullptr;
                    return;
                }
                tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, server.c_str());
            };
            open();
            const char body[] = "{\"stress\":1}";
            tarvex_query q = {};
            q.path = "/stress";
            q.timeout_ms = 3000;
            q.part_count = 1;
            q.part = body;
            q.length = (uint32_t)(sizeof body - 1);
            for (int i = 0; i < ops; i++) {
                if (!client) open();
                if (!client) continue;
                int r = (int)(rng() % 100);
                if (r < 50) {
                    size_t id = (size_t)t * ops + (size_t)i;
                    Token* tok = new Token{&ledger, id};
                    int rc = tarvex_ask_json_async(client, &q, count_delivery, tok);
                    if (rc == 0) {
                        queued[id] = 1;
                        queued_count++;
                    } else {
                        delete tok;
                    }
                } else if (r < 65) {
                    tarvex_response* out = nullptr;
                    int rc = tarvex_ask_json(client, &q, &out);
                    if (!defined_code((u32)rc) || (out && !defined_code(out->status)))
                        sync_undefined++;
                    tarvex_free_response(out);
                } else if (r < 80) {
                    tarvex_push_json(client, &q);
                } else if (r < 93) {
                    int rc = (r & 1) ? tarvex_set_option(client, TARVEX_OPT_UPLOAD_TIMEOUT,
                                                         (u32)(rng() % 30))
                                     : tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER,
                                                         server.c_str());
                    if (!defined_code((u32)rc)) option_undefined++;
                } else {
                    tarvex_uninit(client);
                    client = nullptr;
                }
            }
            if (client) tarvex_uninit(client);
        });
    }
    for (std::thread& th : pool) th.join();
    // Every client is closed: everything queued has been delivered by now,
    // the waiting only guards the callback thread's last items.
    wait_delivered(ledger, queued_count.load(), 30);
    tarvex_uninit(keep);
    peer.stop();
    EXPECT_EQ(sync_undefined.load(), 0);
    EXPECT_EQ(option_undefined.load(), 0);
    EXPECT_GT(queued_count.load(), 0);
    EXPECT_GT(peer.drops(), 0);
    check(ledger, queued);
}

// A long run of asynchronous queries against a server that drops one
// request's connection in ten: none is lost, none delivered twice. A drop
// is resent once on a new connection, so nearly all succeed; a query whose
// resend is dropped too ends with 108 or 104.
TEST_F(Stress, QueriesAgainstAServerThatDropsOneConnectionInTen) {
    StressPeer::Mix mix;
    mix.drop_percent = 10;
    StressPeer peer;
    ASSERT_TRUE(peer.start(mix));
    const std::string server = "127.0.0.1:" + std::to_string(peer.port());
    const size_t total = kSanitized ? 10000 : 100000;
    const size_t in_flight = 256;
    Ledger ledger(total);
    std::vector<char> queued(total, 0);
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, server.c_str()));
    tarvex_query q = {};
    q.path = "/drops";
    q.timeout_ms = 5000;
    long queued_count = 0;
    for (size_t id = 0; id < total; id++) {
        // At most in_flight queries wait at a time.
        while (queued_count - ledger.delivered.load() >= (long)in_flight)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        Token* tok = new Token{&ledger, id};
        if (tarvex_ask_async(client, &q, count_delivery, tok) == 0) {
            queued[id] = 1;
            queued_count++;
        } else {
            delete tok;
        }
    }
    wait_delivered(ledger, queued_count, 60);
    tarvex_uninit(client);
    peer.stop();
    EXPECT_EQ(queued_count, (long)total) << "every submission was taken";
    check(ledger, queued);
    long ok = 0;
    for (size_t i = 0; i < total; i++) {
        u32 s = ledger.status[i].load();
        if (s == 0)
            ok++;
        else
            EXPECT_TRUE(s == 108 || s == 104 || s == 125) << "query " << i << ": " << s;
        if (::testing::Test::HasFailure()) break;
    }
    // About one in a hundred has its resend dropped as well.
    EXPECT_GT(ok, (long)(total * 95 / 100));
    EXPECT_GT(peer.drops(), (long)(total / 20));
}

}  // namespace
#endif
