// Statistics pushes that reach the test service: the queries of a client
// count on the current configuration's primary slot; a report of 60
// results travels as a POST to "/stats/vemo" through the queue of pending
// pushes and a client, with the report's layout; the counters restart with
// it; and the periodic timer makes such a push by itself.
#include <gtest/gtest.h>
#include <event2/event.h>
#include <jansson.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config/server_config.h"
#include "config/server_config_slots.h"
#include "config/settings_block.h"
#include "discovery/config_document.h"
#include "discovery/config_keys.h"
#include "discovery/stats_timer.h"
#include "discovery/testing.h"
#include "engine/config_install.h"
#include "runtime/runtime.h"
#include "support/engine_fixture.h"
#include "support/library_state.h"
#include "support/test_service.h"
#include "tarvex.h"
#include "transport/server_slot.h"
#include "transport/testing.h"

namespace {

u32 ignore_event_post(u32) { return 0; }

struct push_record {
    std::string method, body, content_type, report;
};

std::string b64decode(const char* in) {
    static const std::string abc =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (const char* p = in; *p && *p != '='; p++) {
        size_t at = abc.find(*p);
        if (at == std::string::npos) continue;
        acc = (acc << 6) | (uint32_t)at;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += (char)((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::vector<push_record> pushes(TestService& service) {
    std::vector<push_record> out;
    json_t* root = json_loads(service.requests().c_str(), 0, nullptr);
    json_t* list = json_object_get(root, "requests");
    for (size_t i = 0; i < json_array_size(list); i++) {
        json_t* r = json_array_get(list, i);
        if (std::string(json_string_value(json_object_get(r, "target"))) != "/stats/vemo") continue;
        push_record p;
        p.method = json_string_value(json_object_get(r, "method"));
        const char* body = json_string_value(json_object_get(r, "body_base64"));
        p.body = body ? b64decode(body) : "";
        json_t* headers = json_object_get(r, "headers");
        for (size_t h = 0; h < json_array_size(headers); h++) {
            json_t* pair = json_array_get(headers, h);
            std::string name = json_string_value(json_array_get(pair, 0));
            std::string value = json_string_value(json_array_get(pair, 1));
            for (char& c : name) c = (char)tolower((unsigned char)c);
            if (name == "content-type") p.content_type = value;
            if (name == "x-tarvex-report") p.report = value;
        }
        out.push_back(p);
    }
    json_decref(root);
    return out;
}

std::vector<push_record> wait_for_pushes(TestService& service, size_t count, int ms) {
    std::vector<push_record> got;
    for (int waited = 0; waited <= ms; waited += 50) {
        got = pushes(service);
        if (got.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return got;
}

// Times are masked.
std::string masked(const std::string& text) {
    std::string out = std::regex_replace(text, std::regex("\"CollectInterval\": [0-9]+"),
                                         "\"CollectInterval\": T");
    return std::regex_replace(out, std::regex("\"TotalRespTime\":[0-9]+"), "\"TotalRespTime\":T");
}

std::string report(u32 ok, u32 conns, u32 max, u32 all_time, u32 created) {
    return "{\n\t\"Servers\": {\n\t\t\"SERVER\": {\"127.0.0.1\":{\"OK\":" + std::to_string(ok) +
           ",\"Timeouts\":0,\"Errors\":0,\"404\":0,\"4xx\":0,\"5xx\":0,\"TotalRespTime\":T,"
           "\"ConnPool\":{\"Conns\":" +
           std::to_string(conns) + ",\"Max\":" + std::to_string(max) +
           ",\"AllTime\":" + std::to_string(all_time) +
           "}}}\n\t},\n\t\"CollectInterval\": T,\n\t\"Contexts\": {\"InUse\": 1, \"Peek\": 1, "
           "\"Created\": " +
           std::to_string(created) +
           "},\n\t\"Reason\": \"PushStatsTrigger\",\n\t\"Version\": \"2.2.2.38418 Dec 15 2016 "
           "12:51:52\"\n}";
}

class StatsPush : public ::testing::Test {
protected:
    void SetUp() override {
        test_library_attach();
        test_settings_reset();
        test_configs_drop();
        slot_test_set_event_post(ignore_event_post);
        ASSERT_TRUE(service.start(test_service_script()));
        ASSERT_TRUE(service.script("/q", "{\"body_json\":{\"ok\":1}}"));
        ASSERT_TRUE(service.script("/stats/vemo", "{\"body_json\":{}}"));

        server_config* config = test_config_at_port((u16)service.port());
        ASSERT_NE(config, nullptr);
        os_lock_enter(global_lock);
        current_config = config;
        runtime_users.peak = 0;
        runtime_users.created = 0;
        os_lock_leave(global_lock);
    }
    void TearDown() override {
        slot_test_set_event_post(nullptr);
        test_configs_drop();
        test_settings_reset();
    }

    void set_interval(u32 ms) {
        os_lock_enter(global_lock);
        process_settings.stats_interval = ms;
        os_lock_leave(global_lock);
    }

    void ask(tarvex_client* client, int count) {
        for (int i = 0; i < count; i++) {
            tarvex_query q = {};
            q.path = "/q";
            q.timeout_ms = 3000;
            tarvex_response* resp = nullptr;
            ASSERT_EQ(0, tarvex_ask_json(client, &q, &resp));
            tarvex_free_response(resp);
        }
    }

    // A run of the statistics timer's callback by its time-out, made here so
    // that the test decides when the period ends.
    static void timer_run() { stats_timer_fired(-1, EV_TIMEOUT, nullptr); }

    TestService service;
};

TEST_F(StatsPush, FortyNineResultsPushNothingSixtyPushOneReportAndTheCountersRestart) {
    set_interval(0);  // no periodic reports: the test runs the timer's callback
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));

    ask(client, 49);
    timer_run();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(pushes(service).empty());

    ask(client, 11);
    timer_run();
    std::vector<push_record> got = wait_for_pushes(service, 1, 5000);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("POST", got[0].method);
    EXPECT_EQ("1", got[0].report);
    EXPECT_EQ(0u, got[0].content_type.find("application/json")) << got[0].content_type;
    // One kept-alive connection carried all 60.
    EXPECT_EQ(report(60, 1, 1, 1, 1), masked(got[0].body));

    // The next period starts at 0: the push itself and 39 queries are not
    // enough; 20 more are, and the report counts only this period's 60.
    ask(client, 39);
    timer_run();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(1u, pushes(service).size());
    ask(client, 20);
    timer_run();
    got = wait_for_pushes(service, 2, 5000);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(report(60, 1, 0, 0, 0), masked(got[1].body));
    tarvex_uninit(client);
}

TEST_F(StatsPush, ARetiredConfigurationSendsItsLastReport) {
    set_interval(0);
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    ask(client, 50);
    // A copy of the configuration replaces it; the flush 2 s later closes
    // the old one's slots and queues its last report.
    os_lock_enter(global_lock);
    server_config* old = current_config;
    server_config_ref(old);
    os_lock_leave(global_lock);
    server_config* next = server_config_new();
    ASSERT_EQ(0u, server_config_set_primary(next, &old->endpoints[CONFIG_PRIMARY]));
    server_config_unref(old);
    ASSERT_EQ(0u, config_install(next));
    bool queued = false;
    for (int i = 0; i < 100 && !queued; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        os_lock_enter(global_lock);
        queued = !list_empty(&pending_requests);
        os_lock_leave(global_lock);
    }
    ASSERT_TRUE(queued);
    // The timer's run hands it to the client (the new configuration has
    // nothing to report yet).
    timer_run();
    std::vector<push_record> got = wait_for_pushes(service, 1, 5000);
    tarvex_uninit(client);
    ASSERT_EQ(1u, got.size());
    std::string text = masked(got[0].body);
    EXPECT_NE(std::string::npos, text.find("{\"127.0.0.1\":{\"OK\":50,")) << text;
    EXPECT_NE(std::string::npos, text.find(",\n\t\"Reason\": \"SettingsChanged\",\n")) << text;
}

TEST_F(StatsPush, ThePeriodicTimerPushesByItself) {
    set_interval(200);
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    ask(client, 55);
    std::vector<push_record> got = wait_for_pushes(service, 1, 5000);
    tarvex_uninit(client);
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ("POST", got[0].method);
    EXPECT_EQ("1", got[0].report);
    json_t* root = json_loads(got[0].body.c_str(), 0, nullptr);
    ASSERT_NE(nullptr, root) << got[0].body;
    json_t* server =
        json_object_get(json_object_get(json_object_get(root, "Servers"), "SERVER"), "127.0.0.1");
    EXPECT_GE(json_integer_value(json_object_get(server, "OK")), 50);
    EXPECT_STREQ("PushStatsTrigger", json_string_value(json_object_get(root, "Reason")));
    json_decref(root);
}

// "statsInterval" 0 leaves the timer idle; a later non-zero value brings
// the periodic report back.
TEST_F(StatsPush, ANonZeroIntervalAfterZeroBringsThePeriodicReportBack) {
    set_interval(200);
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    auto apply = [](const std::string& members) {
        std::string doc = "{\"servers\": [\"a.test\"], " + members + "}";
        hash_table* local = nullptr;
        hash_table* remote = nullptr;
        config_document_out out{[](void*, const char*, u32) -> u32 { return 0; }, nullptr, &local,
                                &remote};
        config_keys_presence_clear();
        ASSERT_EQ(0u, config_document_parse((const u8*)doc.data(), doc.size(), &out));
        config_key_target target{};
        config_key_handlers_run(&target, 0);
        config_key_handlers_run(&target, 1);
        hash_table_destroy(local, nullptr, free);
        hash_table_destroy(remote, nullptr, free);
    };
    apply(R"("statsInterval": 0)");
    // The timer's next run finds the interval 0 and stays idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    apply(R"("statsInterval": 1)");
    ask(client, 55);
    std::vector<push_record> got = wait_for_pushes(service, 1, 5000);
    tarvex_uninit(client);
    ASSERT_GE(got.size(), 1u);
    EXPECT_NE(got[0].body.find("PushStatsTrigger"), std::string::npos);
    config_keys_test_reset();
}

}  // namespace
