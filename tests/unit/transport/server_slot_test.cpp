// Server slots: the idle pools per class (oldest first), the counts of
// connections, giving connections back, the result statistics and the
// actions of the consecutive-error thresholds.
#include <event2/event.h>
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "config/server_config.h"
#include "config/server_config_slots.h"
#include "discovery/config_events.h"
#include "engine/request.h"
#include "engine/slot_conn.h"
#include "foundation/event_base_factory.h"
#include "foundation/refbuf.h"
#include "runtime/registry.h"
#include "runtime/runtime.h"
#include "support/conn_outcome.h"
#include "support/eventually.h"
#include "support/library_state.h"
#include "support/service_fixture.h"
#include "transport/http_conn.h"
#include "transport/response.h"
#include "transport/server_slot.h"
#include "transport/testing.h"

namespace {

std::vector<u32> posted_events;

u32 record_post(u32 type) {
    posted_events.push_back(type);
    return 0;
}

std::atomic<int> outage_runs{0};
std::atomic<u32> outage_thread{0};

void on_outage(void*) {
    outage_thread = os_thread_id();
    outage_runs++;
}

class ServerSlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_library_attach();
        posted_events.clear();
        outage_runs = 0;
        slot_test_set_event_post(record_post);
        ASSERT_EQ(0u, registry_add(&server_outage_registry, on_outage, nullptr));
        config = server_config_new();
        ASSERT_NE(config, nullptr);
    }

    void TearDown() override {
        registry_remove(&server_outage_registry, on_outage);
        slot_test_set_event_post(nullptr);
        for (slot_conn* e : held) slot_conn_release(e);
        if (config) {
            server_config_close_slots(config, 0);
            server_config_unref(config);
        }
    }

    // Primary (and optionally secondary and fallback) slots on loopback.
    void make_slots(int port, bool secondary = false, bool fallback = false) {
        endpoint a = loopback_endpoint("127.0.0.1", port);
        ASSERT_EQ(0u, server_config_set_primary(config, &a));
        if (secondary) {
            ASSERT_EQ(0u, server_config_set_secondary(config, &a));
        }
        if (fallback) {
            ASSERT_EQ(0u, server_config_set_fallback(config, &a, nullptr));
        }
        ASSERT_EQ(0u, server_config_create_slots(config));
    }

    server_slot* primary() { return config->slots[CONFIG_PRIMARY]; }

    // An entry whose connection stands for one that the server keeps open.
    slot_conn* get_open(server_slot* slot, u32 tls) {
        slot_conn* e = slot_conn_get(slot, tls);
        EXPECT_NE(e, nullptr);
        e->conn->flags |= HTTP_CONN_CONNECTED;
        return e;
    }

    void record_run(server_slot* slot, u32 code, int times) {
        slot_conn* e = slot_conn_get(slot, 0);
        for (int i = 0; i < times; i++) slot_stats_record(e, code, 10);
        e->conn->flags |= HTTP_CONN_FAILED;
        slot_conn_release(e);
    }

    server_config* config = nullptr;
    std::vector<slot_conn*> held;
};

TEST_F(ServerSlotTest, IdleConnectionsAreTakenOldestFirstPerClass) {
    make_slots(80);
    server_slot* slot = primary();
    slot_conn* a = get_open(slot, 0);
    slot_conn* b = get_open(slot, 0);
    http_conn* conn_a = a->conn;
    http_conn* conn_b = b->conn;
    slot_conn_release(a);
    slot_conn_release(b);
    EXPECT_TRUE(conn_a->flags & HTTP_CONN_IDLE);

    slot_conn* first = slot_conn_get(slot, 0);
    slot_conn* second = slot_conn_get(slot, 0);
    EXPECT_EQ(first->conn, conn_a);
    EXPECT_EQ(second->conn, conn_b);
    EXPECT_FALSE(first->conn->flags & HTTP_CONN_IDLE);
    EXPECT_EQ(slot->plain.open, 2u);
    EXPECT_EQ(slot->plain.created, 2u);
    EXPECT_EQ(slot->plain.peak, 2u);
    held = {first, second};
}

// A retired configuration lives on in its busy connection; giving that
// connection back drops the last reference, which frees the configuration
// with the very slot that takes the connection back.
// The configuration's cached proxy line, which the test also holds, shows
// when the configuration is freed.
TEST_F(ServerSlotTest, LastBusyConnectionOfARetiredConfigurationFreesIt) {
    make_slots(80);
    refbuf* witness = refbuf_new((u8*)strdup("Proxy-Authorization: x\r\n"), 24);
    ASSERT_NE(witness, nullptr);
    refbuf_ref(witness);
    config->proxy.auth_line = witness;

    slot_conn* e = get_open(primary(), 0);
    EXPECT_EQ(e->conn->config, config);
    server_config_close_slots(config, SLOT_CLOSING);
    EXPECT_EQ(server_config_unref(config), 1u) << "the busy connection's reference is left";
    config = nullptr;
    EXPECT_EQ(witness->refs, 2u) << "the configuration lives on in its busy connection";
    slot_conn_release(e);  // ASan: nothing of the slot is touched after the free
    EXPECT_EQ(witness->refs, 1u) << "giving the connection back freed the configuration";
    refbuf_unref(witness);
}

TEST_F(ServerSlotTest, PlainGetBesideIdleTlsConnectionsMakesANewPlainOne) {
    make_slots(80, true);
    server_slot* slot = config->slots[CONFIG_SECONDARY];
    slot_conn* t = get_open(slot, 1);
    EXPECT_TRUE(t->conn->flags & HTTP_CONN_TLS);
    EXPECT_TRUE(t->conn->flags & HTTP_CONN_SECOND_SERVER);
    slot_conn_release(t);

    slot_conn* p = slot_conn_get(slot, 0);
    EXPECT_NE(p->conn, t->conn);
    EXPECT_FALSE(p->conn->flags & HTTP_CONN_TLS);
    EXPECT_EQ(slot->plain.open, 1u);
    EXPECT_EQ(slot->plain.created, 1u);
    EXPECT_EQ(slot->plain.peak, 1u);
    EXPECT_EQ(slot->tls.open, 1u);
    EXPECT_EQ(slot->tls.idle.next, &t->links);
    held = {p};
}

TEST_F(ServerSlotTest, GivingBackFreesWhatCannotBeReused) {
    make_slots(80);
    server_slot* slot = primary();
    struct Case {
        u32 flags;  // on top of connected
        bool closing;
        bool pooled;
    } cases[] = {
        {0, false, true},
        {HTTP_CONN_TIMED_OUT, false, false},
        {HTTP_CONN_FAILED, false, false},
        {HTTP_CONN_RESET, false, false},
        {HTTP_CONN_UNPARSABLE, false, false},
        {HTTP_CONN_PROXY_REFUSED, false, false},
        {HTTP_CONN_IDLE, false, false},  // an idle connection that reported an event
        {0, true, false},                // a closing slot keeps nothing
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.flags);
        slot->flags &= ~(u32)SLOT_CLOSING;
        slot_close(slot, k.closing ? SLOT_CLOSING : 0);
        ASSERT_EQ(slot->plain.open, 0u);
        slot_conn* e = get_open(slot, 0);
        e->conn->flags |= k.flags | HTTP_CONN_RESENT;
        EXPECT_EQ(slot->plain.open, 1u);
        slot_conn_release(e);
        EXPECT_EQ(slot->plain.open, k.pooled ? 1u : 0u);
        EXPECT_EQ(!list_empty(&slot->plain.idle), k.pooled);
        if (k.pooled) {
            EXPECT_FALSE(e->conn->flags & HTTP_CONN_RESENT);
        }
    }
    // Not connected: freed too.
    slot_close(slot, 0);
    slot->flags &= ~(u32)SLOT_CLOSING;
    slot_conn* e = slot_conn_get(slot, 0);
    slot_conn_release(e);
    EXPECT_EQ(slot->plain.open, 0u);
}

TEST_F(ServerSlotTest, ResultsAreCountedPerCode) {
    make_slots(80);
    config->benchmark_threshold = 0;
    config->disable_threshold = 0;
    struct Case {
        u32 code;
        u32 slot_stats::*count;  // nullptr: no count
        bool timed;
        bool extends_run;
    } cases[] = {
        {0, &slot_stats::ok, true, false},          {110, &slot_stats::timeouts, false, true},
        {20011, &slot_stats::http404, true, false}, {20012, &slot_stats::http4xx, true, false},
        {20029, &slot_stats::http4xx, true, false}, {20013, &slot_stats::http5xx, true, true},
        {20030, &slot_stats::errors, false, true},  {20031, &slot_stats::errors, false, true},
        {20014, &slot_stats::errors, false, true},  {104, &slot_stats::errors, false, true},
        {22, &slot_stats::errors, false, true},     {125, nullptr, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        slot_stats& s = primary()->plain.stats;
        slot_stats_init(&s);
        s.consecutive_errors = 3;
        slot_conn* e = slot_conn_get(primary(), 0);
        slot_stats_record(e, k.code, 250);
        slot_conn_release(e);
        if (k.count) {
            EXPECT_EQ(s.*(k.count), 1u);
        }
        EXPECT_EQ(s.ok + s.timeouts + s.errors + s.http404 + s.http4xx + s.http5xx,
                  k.count ? 1u : 0u);
        EXPECT_EQ(s.total_ms, k.timed ? 250u : 0u);
        u32 run = k.code == 125 ? 3u : (k.extends_run ? 4u : 0u);
        EXPECT_EQ(s.consecutive_errors, run);
        EXPECT_EQ(primary()->tls.stats.ok + primary()->tls.stats.errors, 0u);
    }
}

TEST_F(ServerSlotTest, ErrorRunPostsRequestErrorThenDisablesTheSlot) {
    make_slots(80);
    record_run(primary(), 110, 5);
    EXPECT_EQ(posted_events, (std::vector<u32>{CONFIG_EVENT_REQUEST_ERROR}));
    record_run(primary(), 110, 4);
    EXPECT_EQ(posted_events.size(), 1u);
    EXPECT_EQ(config->usable, (u32)CONFIG_USABLE_PRIMARY);
    record_run(primary(), 110, 1);
    EXPECT_EQ(config->usable, 0u);
    // No usable slot is left, and no callback thread runs: the outage
    // registry runs on this thread.
    EXPECT_EQ(outage_runs.load(), 1);
    record_run(primary(), 110, 5);
    EXPECT_EQ(posted_events.size(), 1u) << "the run goes on past the thresholds";
    EXPECT_EQ(outage_runs.load(), 1);
}

// With the callback thread running, the outage registry runs there.
TEST_F(ServerSlotTest, OutageRegistryRunsOnTheCallbackThreadWhenItRuns) {
    ASSERT_EQ(0u, runtime_acquire());
    os_lock_enter(global_lock);
    bool callback_runs = (global_flags & RUNTIME_CALLBACK_RUNNING) != 0;
    os_lock_leave(global_lock);
    ASSERT_TRUE(callback_runs);
    make_slots(80);
    record_run(primary(), 110, 10);
    EXPECT_EQ(config->usable, 0u);
    eventually([] { return outage_runs.load() != 0; }, std::chrono::seconds(60),
               std::chrono::milliseconds(10));
    runtime_release();
    EXPECT_EQ(outage_runs.load(), 1);
    EXPECT_NE(outage_thread.load(), os_thread_id());
}

TEST_F(ServerSlotTest, ASuccessRestartsTheRunAndACancelRepeatsTheAction) {
    make_slots(80, true);
    record_run(primary(), 104, 4);
    record_run(primary(), 0, 1);
    record_run(primary(), 20029, 1);
    record_run(primary(), 104, 4);
    EXPECT_TRUE(posted_events.empty());
    record_run(primary(), 104, 1);
    EXPECT_EQ(posted_events.size(), 1u);
    // 125 counts nothing, but the run still stands at the threshold.
    record_run(primary(), 125, 1);
    EXPECT_EQ(posted_events.size(), 2u);
    EXPECT_EQ(primary()->plain.stats.errors, 9u);
    // Disabling the primary leaves the secondary: no outage.
    record_run(primary(), 104, 5);
    EXPECT_EQ(config->usable, (u32)CONFIG_USABLE_SECONDARY);
    EXPECT_EQ(outage_runs.load(), 0);
}

TEST_F(ServerSlotTest, ThresholdsSpareTheFallbackTierAndEqualThresholdsOnlyPost) {
    make_slots(80, false, true);
    record_run(config->slots[CONFIG_FALLBACK], 110, 12);
    EXPECT_TRUE(posted_events.empty());
    EXPECT_EQ(config->usable, (u32)CONFIG_USABLE_PRIMARY);

    config->disable_threshold = 5;
    record_run(primary(), 110, 7);
    EXPECT_EQ(posted_events.size(), 1u);
    EXPECT_EQ(config->usable, (u32)CONFIG_USABLE_PRIMARY);
}

// ---------------------------------------------------------------- completion

struct Delivered {
    int calls = 0;
    u32 status = 0;
};

void on_answer(response* resp, void* arg) {
    Delivered* d = (Delivered*)arg;
    d->calls++;
    d->status = resp ? resp->status : 12;
    response_free(resp);
}

request* new_request(Delivered* d, const char* path) {
    query q;
    memset(&q, 0, sizeof q);
    q.path = path;
    q.timeout_ms = 10000;
    q.part_count = 1;
    q.part = "x";
    q.length = 1;
    request* req = nullptr;
    EXPECT_EQ(0u, request_new(&q, &req, REQUEST_KIND_OCTETS));
    req->callback = on_answer;
    req->arg = d;
    return req;
}

TEST_F(ServerSlotTest, CompletionRecordsTheNetworkTimeWithoutTheServersOwn) {
    make_slots(80);
    struct Case {
        u32 processing_ms;
        u64 recorded;
    } cases[] = {{300, 600}, {900, 900}, {1200, 900}, {0, 900}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.processing_ms);
        slot_stats_init(&primary()->plain.stats);
        Delivered d;
        slot_conn* e = slot_conn_get(primary(), 0);
        e->req = new_request(&d, "p");
        e->conn->request = &e->req->desc;
        e->conn->start_tick = 0xFFFFFF00u;  // the clock wraps during the exchange
        e->conn->end_tick = 0xFFFFFF00u + 900u;
        response* resp = response_new();
        resp->processing_ms = k.processing_ms;
        slot_conn_done(e->conn, 20011, resp);
        EXPECT_EQ(primary()->plain.stats.total_ms, k.recorded);
        EXPECT_EQ(primary()->plain.stats.http404, 1u);
        EXPECT_EQ(d.calls, 1);
        EXPECT_EQ(d.status, 20011u);
        EXPECT_EQ(primary()->plain.open, 0u) << "not connected: freed";
    }
}

#if !defined(_WIN32)
// Real exchanges through a slot: the kept-alive connection serves the next
// request, and a connection that the server closes while it rests in the
// pool leaves it.
class SlotExchangeTest : public ServerSlotTest {
protected:
    static TestService* service;
    static void SetUpTestSuite() {
        service = new TestService;
        ASSERT_TRUE(service->start(test_service_script()));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    // Sends the request on the entry over the private base (the engine
    // does the same on the I/O loop) and runs until it is delivered; the
    // entry has been given back then.
    void send_and_wait(event_base* base, slot_conn* e, request* req, const Delivered& d) {
        e->req = req;
        e->conn->request = &req->desc;
        ASSERT_EQ(0u, http_conn_send(e->conn, base));
        run_until(base, [&] { return d.calls == 1; });
    }

    template <class Pred> void run_until(event_base* base, Pred done) {
        eventually(
            [&] {
                if (done()) return true;
                event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
                return false;
            },
            std::chrono::seconds(20));
        ASSERT_TRUE(done());
    }
};

TestService* SlotExchangeTest::service = nullptr;

TEST_F(SlotExchangeTest, KeptAliveConnectionIsReusedUntilTheServerClosesIt) {
    ASSERT_TRUE(service->reset());
    ASSERT_TRUE(service->script("/p", R"({"status": 404})"));
    make_slots(service->port());
    event_base* base = loop_base_new();
    server_slot* slot = primary();

    Delivered d1, d2;
    slot_conn* e = slot_conn_get(slot, 0);
    http_conn* conn = e->conn;
    send_and_wait(base, e, new_request(&d1, "p"), d1);
    EXPECT_EQ(d1.status, 20011u);
    slot_conn* again = slot_conn_get(slot, 0);
    EXPECT_EQ(again->conn, conn);
    send_and_wait(base, again, new_request(&d2, "p"), d2);
    EXPECT_EQ(d2.status, 20011u);
    EXPECT_EQ(slot->plain.stats.http404, 2u);
    EXPECT_EQ(slot->plain.created, 1u);
    EXPECT_EQ(distinct_connections(recorded_requests(*service)), 1u);

    ASSERT_EQ(service->close_idle(), 1);
    run_until(base, [&] { return slot->plain.open == 0; });
    EXPECT_TRUE(list_empty(&slot->plain.idle));
    EXPECT_EQ(slot->plain.stats.http404 + slot->plain.stats.errors, 2u) << "nothing recorded";
    event_base_free(base);
}

// Time-outs of real exchanges drive the thresholds: the fifth in a row
// posts "RequestError", the tenth disables the slot; each timed-out
// connection is freed.
TEST_F(SlotExchangeTest, ConsecutiveTimeoutsPostOnceThenDisable) {
    ASSERT_TRUE(service->reset());
    ASSERT_TRUE(service->script("/p", R"({"body": "late", "delay_ms": 2000})"));
    make_slots(service->port(), true);
    event_base* base = loop_base_new();
    server_slot* slot = primary();
    for (int i = 1; i <= 10; i++) {
        SCOPED_TRACE(i);
        Delivered d;
        request* req = new_request(&d, "p");
        req->desc.time_budget_ms = 100;
        slot_conn* e = slot_conn_get(slot, 0);
        send_and_wait(base, e, req, d);
        EXPECT_EQ(d.status, 110u);
        EXPECT_EQ(posted_events.size(), i >= 5 ? 1u : 0u);
        EXPECT_EQ(config->usable, i >= 10 ? (u32)CONFIG_USABLE_SECONDARY : 3u);
        EXPECT_EQ(slot->plain.open, 0u);
    }
    EXPECT_EQ(slot->plain.stats.timeouts, 10u);
    EXPECT_EQ(slot->plain.stats.total_ms, 0u);
    event_base_free(base);
}

#endif

}  // namespace
