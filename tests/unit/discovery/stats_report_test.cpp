// The statistics report of a configuration: when a push is made, the text
// it carries, the counters it resets, and the request that carries it.
#include <gtest/gtest.h>
#include <jansson.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "config/server_config.h"
#include "config/server_config_slots.h"
#include "config/settings_block.h"
#include "discovery/stats_json.h"
#include "discovery/stats_report.h"
#include "discovery/stats_snapshot.h"
#include "discovery/stats_timer.h"
#include "discovery/stats_upload.h"
#include "engine/request.h"
#include "foundation/refbuf.h"
#include "runtime/event_mailbox.h"
#include "runtime/runtime.h"
#include "runtime/testing.h"
#include "support/loop_probe.h"
#include "support/eventually.h"
#include "support/library_state.h"
#include "transport/server_slot.h"

namespace {

endpoint make_endpoint(const char* host) {
    endpoint ep;
    memset(&ep, 0, sizeof ep);
    ep.host = (char*)host;
    ep.host_length = (u32)strlen(host);
    ep.addr.family = IPV4_FAMILY_INET;
    ep.addr.addr = 0x0100007Fu;
    ep.http_port = 1;
    ep.https_port = 1;
    return ep;
}

// The queued pushes, taken out of the queue (the caller owns them).
std::vector<request*> take_pending() {
    std::vector<request*> out;
    os_lock_enter(global_lock);
    list_link* node;
    while ((node = list_pop_front(&pending_requests)) != NULL)
        out.push_back(list_entry(node, request, links));
    os_lock_leave(global_lock);
    return out;
}

std::string body_of(const request* req) {
    return std::string((const char*)req->desc.body->data, req->desc.body->len);
}

// CollectInterval is a time: masked.
std::string masked(const std::string& text) {
    return std::regex_replace(text, std::regex("\"CollectInterval\": [0-9]+"),
                              "\"CollectInterval\": T");
}

stats_upload_block fake_plain, fake_tls;
void fake_upload_source(stats_upload_block* plain, stats_upload_block* tls) {
    *plain = fake_plain;
    *tls = fake_tls;
    // Taking the blocks resets their counts of the past interval.
    fake_plain = stats_upload_block{};
    fake_tls = stats_upload_block{};
}

class StatsReport : public ::testing::Test {
protected:
    void SetUp() override {
        test_library_attach();
        test_settings_reset();
        for (request* r : take_pending()) request_destroy(r);
        config = server_config_new();
        endpoint p = make_endpoint("p.example"), s = make_endpoint("s.example");
        endpoint f1 = make_endpoint("f1.example"), f2 = make_endpoint("f2.example");
        ASSERT_EQ(0u, server_config_set_primary(config, &p));
        ASSERT_EQ(0u, server_config_set_secondary(config, &s));
        ASSERT_EQ(0u, server_config_set_fallback(config, &f1, &f2));
        ASSERT_EQ(0u, server_config_create_slots(config));
        os_lock_enter(global_lock);
        runtime_users.users = 2;
        runtime_users.peak = 3;
        runtime_users.created = 4;
        os_lock_leave(global_lock);
    }
    void TearDown() override {
        for (request* r : take_pending()) request_destroy(r);
        server_config_unref(config);
        stats_upload_source_set(nullptr);
        os_lock_enter(global_lock);
        runtime_users.users = 0;
        runtime_users.peak = 0;
        runtime_users.created = 0;
        os_lock_leave(global_lock);
        test_settings_reset();
    }
    server_slot* slot(u32 i) { return config->slots[i]; }

    server_config* config = nullptr;
};

void set_results(slot_stats* s, u32 ok, u32 timeouts, u32 errors, u32 h404, u32 h4xx, u32 h5xx,
                 u64 total) {
    s->ok = ok;
    s->timeouts = timeouts;
    s->errors = errors;
    s->http404 = h404;
    s->http4xx = h4xx;
    s->http5xx = h5xx;
    s->total_ms = total;
}

TEST_F(StatsReport, FewerThanFiftyResultsOnThePrimaryMakeNoPushAndResetNothing) {
    struct row {
        u32 plain, tls;
        u32 expected;
    } rows[] = {{49, 0, 61}, {0, 49, 61}, {30, 19, 61}, {25, 25, 0}, {50, 0, 0}, {0, 60, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.plain << " plain, " << r.tls << " TLS");
        set_results(&slot(CONFIG_PRIMARY)->plain.stats, r.plain, 0, 0, 0, 0, 0, 100);
        set_results(&slot(CONFIG_PRIMARY)->tls.stats, r.tls, 0, 0, 0, 0, 0, 100);
        set_results(&slot(CONFIG_SECONDARY)->plain.stats, 7, 0, 0, 0, 0, 0, 70);
        EXPECT_EQ(r.expected, server_config_push_stats(config, "PushStatsTrigger", 50));
        std::vector<request*> pushed = take_pending();
        EXPECT_EQ(pushed.size(), r.expected == 0 ? 1u : 0u);
        for (request* q : pushed) request_destroy(q);
        u32 left = r.expected == 0 ? 0 : r.plain;
        EXPECT_EQ(slot(CONFIG_PRIMARY)->plain.stats.ok, left);
        EXPECT_EQ(slot(CONFIG_PRIMARY)->tls.stats.ok, r.expected == 0 ? 0 : r.tls);
        EXPECT_EQ(slot(CONFIG_SECONDARY)->plain.stats.ok, r.expected == 0 ? 0u : 7u);
    }
}

TEST_F(StatsReport, SixtyResultsGiveOnePushWithTheLayoutAndEveryCountedSlotRestarts) {
    server_slot* p = slot(CONFIG_PRIMARY);
    set_results(&p->plain.stats, 30, 1, 2, 3, 4, 5, 1234);
    set_results(&p->tls.stats, 15, 0, 0, 0, 0, 0, 567);
    p->plain.stats.consecutive_errors = 3;
    p->plain.open = 2;
    p->plain.peak = 3;
    p->plain.created = 4;
    p->tls.open = 1;
    p->tls.peak = 1;
    p->tls.created = 5;
    set_results(&slot(CONFIG_SECONDARY)->plain.stats, 1, 0, 0, 0, 0, 0, 9);
    // The fallback has plain results only, the second fallback none.
    set_results(&slot(CONFIG_FALLBACK)->plain.stats, 2, 0, 0, 0, 0, 0, 20);

    ASSERT_EQ(0u, server_config_push_stats(config, "PushStatsTrigger", 50));
    std::vector<request*> pushed = take_pending();
    ASSERT_EQ(1u, pushed.size());
    request* req = pushed[0];

    const std::string expected =
        "{\n\t\"Servers\": {\n\t\t\"SERVER\": "
        "{\"p.example\":{\"OK\":30,\"Timeouts\":1,\"Errors\":2,\"404\":3,\"4xx\":4,\"5xx\":5,"
        "\"TotalRespTime\":1234,\"ConnPool\":{\"Conns\":2,\"Max\":3,\"AllTime\":4}}}"
        ",\n\t\t\"FALLBACK\": "
        "{\"s.example\":{\"OK\":1,\"Timeouts\":0,\"Errors\":0,\"404\":0,\"4xx\":0,\"5xx\":0,"
        "\"TotalRespTime\":9,\"ConnPool\":{\"Conns\":0,\"Max\":0,\"AllTime\":0}}}"
        "\n\t},\n\t\"SSLServers\": {\n\t\t\"SERVER\": "
        "{\"p.example\":{\"OK\":15,\"Timeouts\":0,\"Errors\":0,\"404\":0,\"4xx\":0,\"5xx\":0,"
        "\"TotalRespTime\":567,\"ConnPool\":{\"Conns\":1,\"Max\":1,\"AllTime\":5}}}"
        ",\n\t\t\"FALLBACK\": "
        "{\"s.example\":{\"OK\":0,\"Timeouts\":0,\"Errors\":0,\"404\":0,\"4xx\":0,\"5xx\":0,"
        "\"TotalRespTime\":0,\"ConnPool\":{\"Conns\":0,\"Max\":0,\"AllTime\":0}}}"
        "\n\t},\n\t\"Dovel\": {\n\t\t\"SERVER\": "
        "{\"f1.example\":{\"OK\":2,\"Timeouts\":0,\"Errors\":0,\"404\":0,\"4xx\":0,\"5xx\":0,"
        "\"TotalRespTime\":20,\"ConnPool\":{\"Conns\":0,\"Max\":0,\"AllTime\":0}}}"
        "\n\t},\n\t\"CollectInterval\": T"
        ",\n\t\"Contexts\": {\"InUse\": 2, \"Peek\": 3, \"Created\": 4}"
        ",\n\t\"Reason\": \"PushStatsTrigger\""
        ",\n\t\"Version\": \"2.2.2.38418 Dec 15 2016 12:51:52\"\n}";
    EXPECT_EQ(expected, masked(body_of(req)));
    json_error_t err;
    json_t* parsed = json_loads(body_of(req).c_str(), 0, &err);
    EXPECT_NE(nullptr, parsed) << err.text;
    json_decref(parsed);

    // The push: "stats/vemo", 1500 ms, JSON, no client, no callback, no
    // fallback timer, plain (no secure connection asked for).
    EXPECT_STREQ("stats/vemo", req->desc.path);
    EXPECT_EQ(1500u, req->desc.time_budget_ms);
    EXPECT_EQ((u32)REQUEST_CONTENT_JSON, req->desc.content_type);
    EXPECT_EQ(nullptr, req->client);
    EXPECT_EQ(nullptr, req->callback);
    EXPECT_EQ((u32)(REQUEST_NO_CALLBACK | REQUEST_NO_FALLBACK),
              req->desc.flags &
                  (REQUEST_NO_CALLBACK | REQUEST_NO_FALLBACK | REQUEST_TLS | REQUEST_ON_SECOND));
    EXPECT_EQ(config, req->config);
    EXPECT_EQ(p, req->first_slot);
    request_destroy(req);

    // Every slot that was counted restarts; the open counts stay.
    for (u32 i : {(u32)CONFIG_PRIMARY, (u32)CONFIG_SECONDARY, (u32)CONFIG_FALLBACK}) {
        EXPECT_EQ(0u, slot_stats_results(&slot(i)->plain.stats)) << i;
        EXPECT_EQ(0u, slot_stats_results(&slot(i)->tls.stats)) << i;
        EXPECT_EQ(0u, slot(i)->plain.stats.total_ms) << i;
    }
    EXPECT_EQ(0u, p->plain.stats.consecutive_errors);
    EXPECT_EQ(2u, p->plain.open);
    EXPECT_EQ(0u, p->plain.peak);
    EXPECT_EQ(0u, p->plain.created);
    EXPECT_EQ(1u, p->tls.open);
    EXPECT_EQ(0u, p->tls.created);
    // Right after a report the peak is the user count and "Created" is 0.
    os_lock_enter(global_lock);
    EXPECT_EQ(2u, runtime_users.peak);
    EXPECT_EQ(0u, runtime_users.created);
    os_lock_leave(global_lock);

    // The next period starts from zero: 49 more results report nothing.
    set_results(&p->plain.stats, 49, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(61u, server_config_push_stats(config, "SettingsChanged", 50));
    EXPECT_TRUE(take_pending().empty());
}

TEST_F(StatsReport, TheReasonOfARetiredConfigurationAndASecondaryWithoutResultsLeftOut) {
    set_results(&slot(CONFIG_PRIMARY)->tls.stats, 60, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(0u, server_config_push_stats(config, "SettingsChanged", 50));
    std::vector<request*> pushed = take_pending();
    ASSERT_EQ(1u, pushed.size());
    std::string text = body_of(pushed[0]);
    request_destroy(pushed[0]);
    // All over TLS: the plain group shows zeros, then "SSLServers".
    EXPECT_NE(
        std::string::npos,
        text.find(
            "\"SERVER\": {\"p.example\":{\"OK\":0,\"Timeouts\":0,\"Errors\":0,\"404\":0,\"4xx\":0,"
            "\"5xx\":0,\"TotalRespTime\":0,\"ConnPool\":{\"Conns\":0,\"Max\":0,\"AllTime\":0}}}"
            "\n\t},\n\t\"SSLServers\": {\n\t\t\"SERVER\": {\"p.example\":{\"OK\":60,"));
    EXPECT_EQ(std::string::npos, text.find("FALLBACK"));
    EXPECT_EQ(std::string::npos, text.find("Dovel"));
    EXPECT_EQ(std::string::npos, text.find("Upload"));
    EXPECT_EQ(std::string::npos, text.find("EventNotifyErrors"));
    EXPECT_NE(std::string::npos, text.find(",\n\t\"Reason\": \"SettingsChanged\",\n"));
}

TEST_F(StatsReport, WithASecureConnectionAskedForThePushTravelsOverTls) {
    struct row {
        u8 secure, enforce;
        bool tls;
    } rows[] = {{0, 0, false}, {1, 0, true}, {0, 1, true}, {1, 1, true}};
    for (const row& r : rows) {
        os_lock_enter(global_lock);
        process_settings.use_secure_connection = r.secure;
        process_settings.enforce_ssl = r.enforce;
        os_lock_leave(global_lock);
        set_results(&slot(CONFIG_PRIMARY)->plain.stats, 50, 0, 0, 0, 0, 0, 0);
        ASSERT_EQ(0u, server_config_push_stats(config, "PushStatsTrigger", 50));
        std::vector<request*> pushed = take_pending();
        ASSERT_EQ(1u, pushed.size());
        EXPECT_EQ(r.tls, (pushed[0]->desc.flags & REQUEST_TLS) != 0)
            << (int)r.secure << (int)r.enforce;
        request_destroy(pushed[0]);
    }
}

TEST_F(StatsReport, UploadCountersAreWrittenWhenTheIntervalHadUploads) {
    stats_upload_source_set(fake_upload_source);
    fake_plain = stats_upload_block{2, 1, 3, 1, 0, 30, 45};
    fake_tls = stats_upload_block{0, 0, 0, 0, 2, 0, 0};
    set_results(&slot(CONFIG_PRIMARY)->plain.stats, 50, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(0u, server_config_push_stats(config, "PushStatsTrigger", 50));
    std::vector<request*> pushed = take_pending();
    ASSERT_EQ(1u, pushed.size());
    std::string text = body_of(pushed[0]);
    request_destroy(pushed[0]);
    EXPECT_NE(std::string::npos, text.find("\"Created\": 4},\n\t\"Upload\":{ \"Uploaded\": 2, "
                                           "\"UploadedBytes\": 30, \"UploadedIn\": 45, "
                                           "\"InProgress\": 1, \"Queued\": 3, \"Failed\": 1 "
                                           "},\n\t\"SSLUpload\":{ \"Uploaded\": 0, "
                                           "\"UploadedBytes\": 0, \"UploadedIn\": 0, "
                                           "\"InProgress\": 0, \"Queued\": 0, \"Failed\": 0, "
                                           "\"NoSSLFailed\": 2 },\n\t\"Reason\""))
        << text;

    // Nothing ended since: neither block.
    set_results(&slot(CONFIG_PRIMARY)->plain.stats, 50, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(0u, server_config_push_stats(config, "PushStatsTrigger", 50));
    pushed = take_pending();
    ASSERT_EQ(1u, pushed.size());
    EXPECT_EQ(std::string::npos, body_of(pushed[0]).find("Upload"));
    request_destroy(pushed[0]);
}

TEST_F(StatsReport, ALostWakeUpOfTheIoLoopIsReportedOnceWithItsError) {
    os_lock_enter(global_lock);
    runtime_users = runtime_user_counts{};  // no runtime runs
    os_lock_leave(global_lock);
    mailbox_test_set_watchdog_ms(50);
    ASSERT_EQ(0u, runtime_acquire());
    mailbox_test_set_watchdog_ms(0);
    os_lock_enter(global_lock);
    struct event_base* io = io_loop_base;
    os_lock_leave(global_lock);
    LoopProbe probe(io);
    // The loop has taken what the start posted ...
    ASSERT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ));
    ASSERT_TRUE(probe.wait_runs(1));
    // ... has stopped polling after that hand-off and sleeps, and the
    // wake-up of the next post is lost: the watchdog makes the channel anew,
    // and the work runs. Another thread's post may wake the loop between the
    // look and the post, which then meets a polling loop and needs no
    // wake-up to lose (the drop stays armed): try again until one was lost.
    u32 resets = 0;
    for (int attempt = 0; attempt < 20 && resets == 0; attempt++) {
        eventually([&] { return mailbox_test_loop_parked(io); }, std::chrono::seconds(60));
        mailbox_test_drop_next_wakeup(io);
        ASSERT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ));
        ASSERT_TRUE(probe.wait_runs(2 + attempt));
        mailbox_notify_errors(io, &resets, nullptr, 0);
    }
    ASSERT_EQ(1u, resets);
    ASSERT_EQ(0u, mailbox_post_free(probe.ev));

    std::string texts[2];
    for (std::string& text : texts) {
        set_results(&slot(CONFIG_PRIMARY)->plain.stats, 50, 0, 0, 0, 0, 0, 0);
        ASSERT_EQ(0u, server_config_push_stats(config, "PushStatsTrigger", 50));
        std::vector<request*> pushed = take_pending();
        ASSERT_EQ(1u, pushed.size());
        text = body_of(pushed[0]);
        request_destroy(pushed[0]);
    }
    runtime_release();
    EXPECT_NE(std::string::npos,
              texts[0].find("\"Created\": 1},\n\t\"EventNotifyErrors\": {\"Count\": 1, "
                            "\"LastError\": 10060 },\n\t\"Reason\""))
        << texts[0];
    // The count restarts with the report.
    EXPECT_EQ(std::string::npos, texts[1].find("EventNotifyErrors"));
}

stats_snapshot snapshot_named(const char* name, u32 value, u64 total) {
    stats_snapshot s;
    memset(&s, 0, sizeof s);
    s.name = strdup(name);
    s.name_length = (u32)strlen(name);
    set_results(&s.plain, value, value, value, value, value, value, total);
    set_results(&s.tls, value, value, value, value, value, value, total);
    s.plain_pool = {value, value, value};
    s.tls_pool = {value, value, value};
    return s;
}

TEST_F(StatsReport, HostNamesAreEscapedAndTheLargestTextFitsWhole) {
    stats_upload_source_set(fake_upload_source);
    const u32 big = 0xFFFFFFFFu;
    fake_plain = stats_upload_block{big, big, big, big, big, ~0ull, ~0ull};
    fake_tls = fake_plain;
    const char* odd = "a\"b\\c\x01.example";
    stats_snapshot s[4] = {snapshot_named(odd, big, ~0ull), snapshot_named("s.example", big, ~0ull),
                           snapshot_named("f\"1", big, ~0ull),
                           snapshot_named("f2.example", big, ~0ull)};
    char* text = stats_json_build(&s[0], &s[1], &s[2], &s[3], "SettingsChanged");
    ASSERT_NE(nullptr, text);
    size_t len = strlen(text);
    EXPECT_LT(len, stats_json_size(&s[0], &s[1], &s[2], &s[3], "SettingsChanged"));
    EXPECT_EQ("\"\n}", std::string(text + len - 3));
    json_error_t err;
    // The largest totals exceed jansson's integers: read as reals.
    json_t* root = json_loads(text, JSON_DECODE_INT_AS_REAL, &err);
    ASSERT_NE(nullptr, root) << err.text << "\n" << text;
    json_t* server = json_object_get(json_object_get(root, "Servers"), "SERVER");
    EXPECT_NE(nullptr, json_object_get(server, odd));
    json_t* dovel = json_object_get(json_object_get(root, "SSLDovel"), "SERVER");
    EXPECT_NE(nullptr, json_object_get(dovel, "f\"1"));
    EXPECT_EQ(nullptr, json_object_get(root, "EventNotifyErrors"));
    json_decref(root);
    free(text);
    for (stats_snapshot& x : s) stats_snapshot_clear(&x);
}

}  // namespace
