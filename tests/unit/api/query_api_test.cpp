// The exported lifecycle and query functions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "config/server_config.h"
#include "config/settings_block.h"
#include "discovery/config_events.h"
#include "discovery/testing.h"
#include "engine/client.h"
#include "runtime/runtime.h"
#include "support/engine_fixture.h"
#include "support/fake_slots.h"
#include "tarvex.h"
#include "transport/request_desc.h"

namespace {

enum family { PUSH, ASYNC, SYNC };
enum body { AUTO, JSON, BIN };

// One exported function, called the same way for every family: the result
// (0 for a push), and whether a response came back synchronously.
struct caller {
    family fam;
    body kind;
    const char* name;
};

const caller callers[] = {
    {PUSH, AUTO, "tarvex_push_info"},
    {PUSH, JSON, "tarvex_push_json"},
    {PUSH, BIN, "tarvex_push_bin"},
    {ASYNC, AUTO, "tarvex_ask_async"},
    {ASYNC, JSON, "tarvex_ask_json_async"},
    {ASYNC, BIN, "tarvex_ask_bin_async"},
    {SYNC, AUTO, "tarvex_ask"},
    {SYNC, JSON, "tarvex_ask_json"},
    {SYNC, BIN, "tarvex_ask_bin"},
};

int call(const caller& c, tarvex_client* client, const tarvex_query* q, callback_probe* probe,
         tarvex_response** out) {
    switch (c.fam) {
    case PUSH:
        if (c.kind == AUTO) tarvex_push_info(client, q);
        if (c.kind == JSON) tarvex_push_json(client, q);
        if (c.kind == BIN) tarvex_push_bin(client, q);
        return 0;
    case ASYNC:
        if (c.kind == AUTO) return tarvex_ask_async(client, q, callback_probe::callback, probe);
        if (c.kind == JSON)
            return tarvex_ask_json_async(client, q, callback_probe::callback, probe);
        return tarvex_ask_bin_async(client, q, callback_probe::callback, probe);
    case SYNC:
        if (c.kind == AUTO) return tarvex_ask(client, q, out);
        if (c.kind == JSON) return tarvex_ask_json(client, q, out);
        return tarvex_ask_bin(client, q, out);
    }
    return -1;
}

class QueryApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_attach();
        test_config_clear();
        ASSERT_EQ(tarvex_init(&client), 0);
    }
    void TearDown() override {
        if (client) tarvex_uninit(client);
        test_config_clear();
    }
    tarvex_client* client = nullptr;
};

TEST(QueryApiLifecycle, NullArguments) {
    EXPECT_EQ(tarvex_init(nullptr), 22);
    tarvex_uninit(nullptr);
    tarvex_free_response(nullptr);
}

// A client that finds no other client alive starts a configuration pass:
// "ApplicationInit" is posted by the first client, not while another one
// lives, and again by the first client after all were closed.
TEST(QueryApiLifecycle, ApplicationInitIsPostedByEveryFirstClient) {
    test_attach();
    config_events_test_record(0);
    auto posts = [] {
        std::vector<u32> types;
        for (u32 i = 0; i < config_events_test_count(); i++)
            types.push_back(config_events_test_type(i));
        return types;
    };
    const std::vector<u32> one = {CONFIG_EVENT_APPLICATION_INIT};
    const std::vector<u32> two = {CONFIG_EVENT_APPLICATION_INIT, CONFIG_EVENT_APPLICATION_INIT};
    tarvex_client* a = nullptr;
    tarvex_client* b = nullptr;
    tarvex_client* c = nullptr;
    ASSERT_EQ(tarvex_init(&a), 0);
    EXPECT_EQ(posts(), one);
    ASSERT_EQ(tarvex_init(&b), 0);
    tarvex_uninit(a);
    ASSERT_EQ(tarvex_init(&c), 0);  // b is still alive
    EXPECT_EQ(posts(), one);
    tarvex_uninit(b);
    tarvex_uninit(c);
    EXPECT_EQ(posts(), one);
    ASSERT_EQ(tarvex_init(&a), 0);
    EXPECT_EQ(posts(), two);
    tarvex_uninit(a);
    config_events_test_record(0);  // later tests of this binary start no pass
}

TEST_F(QueryApiTest, BadArgumentsAreRefusedWith22) {
    static const char* const parts[] = {"[1]", "[2]"};
    static const u32 lengths[] = {3, 3};
    tarvex_query good = {};
    good.path = "svc";
    struct bad_case {
        const char* name;
        tarvex_query q;
        bool json_only;
    };
    std::vector<bad_case> cases;
    tarvex_query q = good;
    q.path = nullptr;
    cases.push_back({"NULL path", q, false});
    q.path = "";
    cases.push_back({"empty path", q, false});
    q.path = "/";
    cases.push_back({"path /", q, false});
    q = good;
    q.part_count = 2;
    q.parts = (const void* const*)parts;
    q.lengths = lengths;
    cases.push_back({"two parts as JSON", q, true});

    for (const caller& c : callers) {
        SCOPED_TRACE(c.name);
        callback_probe probe;
        tarvex_response* out = (tarvex_response*)&probe;  // must not be written
        if (c.fam != PUSH) {
            EXPECT_EQ(call(c, nullptr, &good, &probe, &out), 22);
            EXPECT_EQ(call(c, client, nullptr, &probe, &out), 22);
        } else {
            call(c, nullptr, &good, &probe, &out);
            call(c, client, nullptr, &probe, &out);
        }
        if (c.fam == SYNC) {
            EXPECT_EQ(call(c, client, &good, &probe, nullptr), 22);
            EXPECT_EQ(out, (tarvex_response*)&probe);
        }
        for (const bad_case& b : cases) {
            if (b.json_only && c.kind != JSON) continue;
            SCOPED_TRACE(b.name);
            out = nullptr;
            int rc = call(c, client, &b.q, &probe, &out);
            if (c.fam != PUSH) {
                EXPECT_EQ(rc, 22);
            }
            EXPECT_EQ(out, nullptr);
        }
        EXPECT_TRUE(probe.got().empty());
    }
}

TEST_F(QueryApiTest, WithoutConfigurationTheSubmissionFails) {
    tarvex_query q = {};
    q.path = "svc";
    for (u32 last : {0u, 20030u}) {
        os_lock_enter(global_lock);
        last_config_status = last;
        os_lock_leave(global_lock);
        u32 expected = last ? last : 107;
        for (const caller& c : callers) {
            SCOPED_TRACE(c.name);
            callback_probe probe;
            tarvex_response* out = nullptr;
            int rc = call(c, client, &q, &probe, &out);
            if (c.fam != PUSH) {
                EXPECT_EQ(rc, (int)expected);
            }
            EXPECT_EQ(out, nullptr);
            EXPECT_TRUE(probe.got().empty());
        }
    }
}

// With the library's own connections, a query whose servers refuse the
// connection ends through the engine with 111.
TEST_F(QueryApiTest, RefusedConnectionsEndAQueryWith111) {
    test_config_install(test_config_new(0, 0, true));
    tarvex_query q = {};
    q.path = "//";
    callback_probe probe;
    ASSERT_EQ(tarvex_ask_async(client, &q, callback_probe::callback, &probe), 0);
    ASSERT_TRUE(probe.wait(1));
    EXPECT_EQ(probe.got(), std::vector<u32>{111});
    tarvex_response* out = nullptr;
    EXPECT_EQ(tarvex_ask_bin(client, &q, &out), 111);
    EXPECT_EQ(out, nullptr);
    tarvex_push_info(client, &q);
}

TEST_F(QueryApiTest, ClosedClientRefusesWith125) {
    test_config_install(test_config_new(0, 0, true));
    client_flag_set(client, CLIENT_CLOSED, 1);
    tarvex_query q = {};
    q.path = "svc";
    callback_probe probe;
    EXPECT_EQ(tarvex_ask_json_async(client, &q, callback_probe::callback, &probe), 125);
    tarvex_response* out = nullptr;
    EXPECT_EQ(tarvex_ask(client, &q, &out), 125);
    tarvex_push_bin(client, &q);
    EXPECT_TRUE(probe.got().empty());
}

class QueryApiFakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_attach();
        fake_slots_install();
        config = test_config_new(0, 0, true);
        test_config_install(config);
    }
    void TearDown() override {
        fake_slots_uninstall();
        test_config_clear();
        test_callback_thread_set(true);
    }
    server_config* config = nullptr;
};

TEST_F(QueryApiFakeTest, SynchronousAskReturnsTheResponseOrTheStatus) {
    tarvex_client* client = nullptr;
    ASSERT_EQ(tarvex_init(&client), 0);
    fake_plan ok;
    ok.delay_ms = 20;
    fake_slots_plan(config->slots[CONFIG_PRIMARY], ok);
    tarvex_query q = {};
    q.path = "svc";
    q.part_count = 1;
    q.part = "{\"a\":1}";
    q.length = 7;
    tarvex_response* out = nullptr;
    ASSERT_EQ(tarvex_ask(client, &q, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->status, 0u);
    ASSERT_EQ(out->part_count, 1u);
    ASSERT_EQ(out->length, 2u);
    EXPECT_EQ(memcmp(out->part, "{}", 2), 0);
    tarvex_free_response(out);

    fake_plan not_found;
    not_found.result = 20011;
    fake_slots_plan(config->slots[CONFIG_PRIMARY], not_found);
    out = nullptr;
    EXPECT_EQ(tarvex_ask_json(client, &q, &out), 20011);
    EXPECT_EQ(out, nullptr);
    tarvex_uninit(client);
}

TEST_F(QueryApiFakeTest, PushesCarryTheReportMarkAndEnforcedTlsAppliesToAll) {
    tarvex_client* client = nullptr;
    ASSERT_EQ(tarvex_init(&client), 0);
    tarvex_query q = {};
    q.path = "svc";
    callback_probe probe;
    tarvex_push_info(client, &q);
    ASSERT_EQ(tarvex_ask_async(client, &q, callback_probe::callback, &probe), 0);
    os_lock_enter(global_lock);
    process_settings.enforce_ssl = 1;
    os_lock_leave(global_lock);
    tarvex_push_bin(client, &q);
    os_lock_enter(global_lock);
    process_settings.enforce_ssl = 0;
    os_lock_leave(global_lock);
    ASSERT_TRUE(fake_slots_wait_sends(3));
    ASSERT_TRUE(probe.wait(1));
    std::vector<fake_send> sends = fake_slots_sends();
    EXPECT_NE(sends[0].flags & (u32)REQUEST_FLAG_REPORT, 0u);
    EXPECT_EQ(sends[1].flags & (u32)REQUEST_FLAG_REPORT, 0u);
    EXPECT_NE(sends[2].flags & (u32)REQUEST_FLAG_REPORT, 0u);
    EXPECT_EQ(sends[0].tls, 0u);
    EXPECT_EQ(sends[1].tls, 0u);
    EXPECT_EQ(sends[2].tls, 1u);
    tarvex_uninit(client);
}

// A path with a byte that the request line cannot carry is refused by every
// family before a slot is chosen: no slot sees the query and no statistics
// count it against the server. A path of other printable bytes goes out.
TEST_F(QueryApiFakeTest, PathsTheRequestLineCannotCarryAreRefusedBeforeASlot) {
    tarvex_client* client = nullptr;
    ASSERT_EQ(tarvex_init(&client), 0);
    const char* const refused[] = {
        "svc ask", "svc\r\nX-Injected: 1", "svc\task", "svc\x7f", "caf\xc3\xa9", "\x01svc",
    };
    for (const char* path : refused) {
        for (const caller& c : callers) {
            SCOPED_TRACE(std::string(c.name) + " " + path);
            tarvex_query q = {};
            q.path = path;
            callback_probe probe;
            tarvex_response* out = nullptr;
            int rc = call(c, client, &q, &probe, &out);
            if (c.fam != PUSH) {
                EXPECT_EQ(rc, 22);
            }
            EXPECT_EQ(out, nullptr);
            EXPECT_TRUE(probe.got().empty());
        }
    }
    // The query packet carries a multi-part query's path in its body.
    static const char* const parts[] = {"a", "b"};
    static const u32 lengths[] = {1, 1};
    tarvex_query packet = {};
    packet.path = "svc ask";
    packet.part_count = 2;
    packet.parts = (const void* const*)parts;
    packet.lengths = lengths;
    callback_probe probe;
    ASSERT_EQ(tarvex_ask_bin_async(client, &packet, callback_probe::callback, &probe), 0);
    tarvex_query printable = {};
    printable.path = "svc/~a!b%20c?d=e";
    ASSERT_EQ(tarvex_ask_async(client, &printable, callback_probe::callback, &probe), 0);
    ASSERT_TRUE(probe.wait(2));
    // Only these two reached a slot (the fake's "{}" is no query packet, so
    // the first one's status is not looked at).
    EXPECT_EQ(fake_slots_sends().size(), 2u);
    EXPECT_EQ(fake_slots_recorded().size(), 2u);
    EXPECT_EQ(probe.got()[1], 0u);
    tarvex_uninit(client);
}

class UninitInFlightTest : public QueryApiFakeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UninitInFlightTest, UninitReturnsAfterTheCallbackRanWith125) {
    test_callback_thread_set(GetParam());
    tarvex_client* client = nullptr;
    ASSERT_EQ(tarvex_init(&client), 0);
    fake_plan hang;
    hang.delay_ms = 60000;
    fake_slots_plan(config->slots[CONFIG_PRIMARY], hang);
    tarvex_query q = {};
    q.path = "svc";
    callback_probe probe;
    ASSERT_EQ(tarvex_ask_async(client, &q, callback_probe::callback, &probe), 0);
    tarvex_push_json(client, &q);
    ASSERT_TRUE(fake_slots_wait_sends(2));
    tarvex_uninit(client);
    // No wait here: the callback has run by the time uninit returns.
    EXPECT_EQ(probe.got(), std::vector<u32>{125});
    EXPECT_EQ(fake_slots_outstanding(), 0);
}

INSTANTIATE_TEST_SUITE_P(CallbackThread, UninitInFlightTest, ::testing::Bool());

}  // namespace
