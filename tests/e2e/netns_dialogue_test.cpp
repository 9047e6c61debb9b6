// The service dialogue of configuration passes, in a network namespace of
// the test's own: the configuration document over TLS from the bootstrap
// server (127.0.0.5:443) or the current primary, the installation
// identifier request and the pass report. The test service listens on
// 127.0.0.2 to 127.0.0.6 at ports 80 (probes, identifier, report) and 443
// (the document) with a certificate for those addresses from a test root.
// Passes run on the configuration thread, started by the events the test
// posts. Needs root; skipped otherwise.
#include <gtest/gtest.h>
#include <jansson.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config/global_lock.h"
#include "config/server_config.h"
#include "config/service_set.h"
#include "config/settings_block.h"
#include "config/settings_file.h"
#include "discovery/config_events.h"
#include "discovery/config_keys.h"
#include "discovery/config_session.h"
#include "discovery/testing.h"
#include "foundation/base64.h"
#include "runtime/runtime.h"
#include "support/child_process.h"
#include "support/library_state.h"
#include "support/netns.h"
#include "support/scratch_dir.h"
#include "support/test_service.h"
#include "tarvex.h"
#include "tls/tls_session_cache.h"
#include "tls/tls_state.h"

namespace {

const char kDoc[] = "/vemo/config";
const char kProbe[] = "/_ServerStatus";
const char kGenid[] = "/services/genid";
const char kReport[] = "/stats/vemo";
const char kBootstrap[] = "127.0.0.5";
const std::string kId = "0a1B2c3D-4e5F-6789-abcd-EF0123456789";

bool make_certificates(const ScratchDir& dir) {
    write_file(dir.path("server.ext"),
               "basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n"
               "subjectAltName=IP:127.0.0.2,IP:127.0.0.3,IP:127.0.0.4,IP:127.0.0.5,IP:127.0.0.6\n");
    std::string script = "set -e; cd '" + dir.root() +
                         "';"
                         "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem "
                         "-days 2 -subj /CN=tarvex-test-root"
                         " -addext basicConstraints=critical,CA:TRUE -addext "
                         "keyUsage=critical,keyCertSign,cRLSign 2>/dev/null;"
                         "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
                         "-subj /CN=127.0.0.5 2>/dev/null;"
                         "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key "
                         "-CAcreateserial -out server.pem -days 2"
                         " -extfile server.ext 2>/dev/null";
    ChildProcess sh;
    if (!child_spawn({"sh", "-c", script}, false, &sh)) return false;
    return child_wait(&sh) == 0;
}

struct record {
    std::string server, method, target, body;
    int port = 0;
    bool tls = false;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(const std::string& name) const {
        for (const auto& h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
        return "<none>";
    }
};

std::vector<record> records(TestService& service, const std::string& target = "") {
    std::vector<record> out;
    json_t* root = json_loads(service.requests().c_str(), 0, nullptr);
    json_t* list = json_object_get(root, "requests");
    for (size_t i = 0; i < json_array_size(list); i++) {
        json_t* r = json_array_get(list, i);
        record x;
        x.server = json_string_value(json_object_get(r, "server"));
        x.port = (int)json_integer_value(json_object_get(r, "server_port"));
        x.tls = json_is_true(json_object_get(r, "tls"));
        x.method = json_string_value(json_object_get(r, "method"));
        x.target = json_string_value(json_object_get(r, "target"));
        json_t* hs = json_object_get(r, "headers");
        for (size_t j = 0; j < json_array_size(hs); j++) {
            json_t* h = json_array_get(hs, j);
            x.headers.emplace_back(json_string_value(json_array_get(h, 0)),
                                   json_string_value(json_array_get(h, 1)));
        }
        const char* b64 = json_string_value(json_object_get(r, "body_base64"));
        if (b64 && *b64) {
            u32 n = base64_decode(nullptr, b64, (u32)strlen(b64));
            x.body.resize(n);
            base64_decode(reinterpret_cast<u8*>(&x.body[0]), b64, (u32)strlen(b64));
        }
        if (target.empty() || x.target == target) out.push_back(x);
    }
    json_decref(root);
    return out;
}

// n answers of the status path after delay_ms each.
std::string probes(int n, int delay_ms) {
    std::string a = "[";
    for (int i = 0; i < n; i++)
        a += std::string(i ? "," : "") + "{\"delay_ms\":" + std::to_string(delay_ms) + "}";
    return a + "]";
}

// The text as a JSON string.
std::string quoted(const std::string& text) {
    json_t* s = json_string(text.c_str());
    char* dumped = json_dumps(s, JSON_ENCODE_ANY);
    std::string out = dumped ? dumped : "null";
    free(dumped);
    json_decref(s);
    return out;
}

std::string doc_answer(const std::string& document) {
    return "[{\"headers\": {\"Content-Type\": \"application/json\"}, \"body\": " +
           quoted(document) + "}]";
}

struct current {
    bool installed = false;
    std::string primary, secondary, fallback, domain, headers;
    u32 benchmark_threshold = 0;
    bool local_has = false, remote_has = false;
};

current current_state() {
    current out;
    os_lock_enter(global_lock);
    server_config* c = current_config;
    if (c) {
        auto host = [&](int i) {
            return std::string(c->endpoints[i].host_length ? c->endpoints[i].host : "");
        };
        out.installed = true;
        out.primary = host(CONFIG_PRIMARY);
        out.secondary = host(CONFIG_SECONDARY);
        out.fallback = host(CONFIG_FALLBACK);
        out.domain = c->domain ? c->domain : "";
        out.headers = c->headers ? std::string(c->headers, c->headers_len) : "";
        out.benchmark_threshold = c->benchmark_threshold;
        out.local_has = service_set_match(c->local_services, "svc/local") != 0;
        out.remote_has = service_set_match(c->remote_services, "svc/remote") != 0;
    }
    os_lock_leave(global_lock);
    return out;
}

std::string mask_times(const std::string& text) {
    return std::regex_replace(text, std::regex("\"TotalRespTime\": [0-9]+"),
                              "\"TotalRespTime\": T");
}

class NetnsDialogue : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!netns_available(&why)) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(netns_enter_private(&why)) << why;
        test_library_attach();
        test_settings_reset();
        test_configs_drop();
        config_keys_test_reset();
        os_lock_enter(global_lock);
        last_config_status = 0;
        pass_session.refresh_interval_ms = REFRESH_INTERVAL_DEFAULT_MS;
        pass_session.retry_interval_ms = RETRY_INTERVAL_DEFAULT_MS;
        pass_session.flags &= ~(u32)SESSION_LAST_PASS_OK;
        process_settings.bootstrap_server = strdup(kBootstrap);
        process_settings.use_last_ip = 0;
        os_lock_leave(global_lock);
        ASSERT_TRUE(make_certificates(dir));
        ASSERT_EQ(0, tarvex_set_option(nullptr, TARVEX_OPT_CA_FILE, dir.path("ca.pem").c_str()));
        std::vector<std::string> args = {"--tls-cert", dir.path("server.pem"), "--tls-key",
                                         dir.path("server.key")};
        for (const char* a : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
            args.insert(args.end(), {"--listen", std::string(a) + ":80", "--tls-listen",
                                     std::string(a) + ":443"});
        }
        ASSERT_TRUE(service.start(test_service_script(), args));
        config_events_test_stop();
        ASSERT_EQ(runtime_acquire(), 0u);
        acquired = true;
    }
    void TearDown() override {
        if (acquired) runtime_release();
        config_events_test_record(0);
        tarvex_set_option(nullptr, TARVEX_OPT_CA_FILE, nullptr);
        tls_session_lifetime_set(TLS_SESSION_LIFETIME_DEFAULT_MS);
        tls_session_max_set(TLS_SESSIONS_PER_HOST_DEFAULT);
        config_keys_test_reset();
        test_configs_drop();
        test_settings_reset();
        os_lock_enter(global_lock);
        pass_session.refresh_interval_ms = REFRESH_INTERVAL_DEFAULT_MS;
        pass_session.retry_interval_ms = RETRY_INTERVAL_DEFAULT_MS;
        os_lock_leave(global_lock);
    }
    static bool pass_pending() {
        os_lock_enter(global_lock);
        bool pending = (global_flags & RUNTIME_CONFIG_PASS) != 0;
        os_lock_leave(global_lock);
        return pending;
    }
    // Posts the event and waits for the pass it starts; its status.
    u32 pass(u32 type) {
        u32 rc = config_event_post(type);
        EXPECT_TRUE(rc == 114 || rc == 115) << rc;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pass_pending() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(pass_pending());
        os_lock_enter(global_lock);
        u32 status = last_config_status;
        os_lock_leave(global_lock);
        return status;
    }
    void set_uuid(const char* id) {
        os_lock_enter(global_lock);
        free(process_settings.uuid);
        process_settings.uuid = id ? strdup(id) : nullptr;
        os_lock_leave(global_lock);
    }
    std::string uuid() {
        os_lock_enter(global_lock);
        std::string s = process_settings.uuid ? process_settings.uuid : "<null>";
        os_lock_leave(global_lock);
        return s;
    }
    void servers_answer(const std::map<std::string, int>& delays) {
        for (const auto& d : delays)
            ASSERT_TRUE(service.script_on(d.first, kProbe, probes(1, d.second)));
    }

    ScratchDir dir;
    TestService service;
    bool acquired = false;
};

TEST_F(NetnsDialogue, TheDocumentsKeysAreAppliedWithTheirEdgeCases) {
    set_uuid(kId.c_str());
    servers_answer({{"127.0.0.2", 5}, {"127.0.0.3", 60}, {"127.0.0.4", 5}});
    // The first document, from the bootstrap server: names with "_" or of
    // 256 characters are skipped; -5 counts as an interval of 0.
    const std::string first =
        "{\"servers\": [\"127.0.0.2\", \"bad_name.test\", \"" + std::string(256, 'a') +
        "\", \"127.0.0.3\"], \"serversDovel\": [\"127.0.0.4\"], \"benchmarkInterval\": -5,"
        " \"benchmarkErrorInterval\": 4294968, \"statsInterval\": 4294968,"
        " \"benchmarkThreshold\": 7, \"disableLastUsedIP\": true, \"domainName\": "
        "\"cert.tarvex.test\","
        " \"SSLSessionCache\": {\"sessionExpireTime\": 3000, \"maxSessionsPerServer\": 2},"
        " \"localServices\": [\"svc/local\"], \"remoteServices\": [\"svc/remote\"]}";
    ASSERT_TRUE(service.script_on(kBootstrap, kDoc, doc_answer(first)));
    os_lock_enter(global_lock);
    process_settings.use_last_ip = 0;
    os_lock_leave(global_lock);

    ASSERT_EQ(0u, pass(CONFIG_EVENT_APPLICATION_INIT));
    current c = current_state();
    EXPECT_EQ("127.0.0.2", c.primary);
    EXPECT_EQ("127.0.0.3", c.secondary);
    EXPECT_EQ("127.0.0.4", c.fallback);
    EXPECT_EQ("cert.tarvex.test", c.domain);
    EXPECT_EQ(7u, c.benchmark_threshold);
    EXPECT_TRUE(c.local_has);
    EXPECT_TRUE(c.remote_has);
    std::map<std::string, int> probed = service.counts(kProbe);
    EXPECT_EQ((std::map<std::string, int>{{"127.0.0.2", 3}, {"127.0.0.3", 3}, {"127.0.0.4", 1}}),
              probed);
    std::vector<record> docs = records(service, kDoc);
    ASSERT_EQ(1u, docs.size());
    EXPECT_EQ(kBootstrap, docs[0].server);
    EXPECT_TRUE(docs[0].tls);
    EXPECT_EQ(443, docs[0].port);
    EXPECT_EQ("GET", docs[0].method);
    os_lock_enter(global_lock);
    EXPECT_EQ(0u, pass_session.refresh_interval_ms);  // -5: no refresh timer
    EXPECT_EQ(nullptr, config_timer);
    EXPECT_EQ(0xFFFFFFFFu, pass_session.retry_interval_ms);  // saturated, not 704 ms
    EXPECT_EQ(0xFFFFFFFFu, process_settings.stats_interval);
    EXPECT_EQ(1, process_settings.use_last_ip);
    os_lock_leave(global_lock);
    tls_lock_enter();
    // 3 000 000 ms is not below a refresh interval of 0 plus 60 000 ms.
    EXPECT_EQ((u32)TLS_SESSION_LIFETIME_DEFAULT_MS, tls_globals.session_lifetime_ms);
    EXPECT_EQ(2u, tls_globals.session_max);
    tls_lock_leave();

    // The refresh timer's pass asks the current primary only. Its
    // document's "sessionExpireTime" 3600 is not below 3300 + 60 s.
    os_lock_enter(global_lock);
    process_settings.use_last_ip = 0;
    os_lock_leave(global_lock);
    ASSERT_TRUE(service.script_on(
        "127.0.0.2", kDoc,
        doc_answer("{\"servers\": [\"127.0.0.2\", \"127.0.0.3\"], \"benchmarkInterval\": 3300,"
                   " \"SSLSessionCache\": {\"sessionExpireTime\": 3600}}")));
    ASSERT_EQ(0u, pass(CONFIG_EVENT_TIMER_EXPIRED));
    EXPECT_EQ((std::map<std::string, int>{{"127.0.0.2", 1}, {kBootstrap, 1}}),
              service.counts(kDoc));
    os_lock_enter(global_lock);
    EXPECT_EQ(3300000u, pass_session.refresh_interval_ms);
    EXPECT_NE(nullptr, config_timer);
    EXPECT_EQ(0, process_settings.use_last_ip);  // the key was not in this document
    os_lock_leave(global_lock);
    c = current_state();
    EXPECT_EQ("", c.domain);  // no "domainName" in this document
    EXPECT_EQ(5u, c.benchmark_threshold);
    EXPECT_FALSE(c.local_has);
    tls_lock_enter();
    EXPECT_EQ((u32)TLS_SESSION_LIFETIME_DEFAULT_MS, tls_globals.session_lifetime_ms);
    tls_lock_leave();

    // 3000 is applied as 3 000 000 ms; "SSLSessionCache" that is no object
    // holds no key.
    ASSERT_TRUE(service.reset());
    servers_answer({{"127.0.0.2", 5}, {"127.0.0.3", 60}});
    ASSERT_TRUE(
        service.script_on("127.0.0.2", kDoc,
                          doc_answer("{\"servers\": [\"127.0.0.2\", \"127.0.0.3\"],"
                                     " \"SSLSessionCache\": {\"sessionExpireTime\": 3000}}")));
    ASSERT_EQ(0u, pass(CONFIG_EVENT_NETWORK_RENEWAL));
    ASSERT_TRUE(service.script_on(
        "127.0.0.2", kDoc,
        doc_answer("{\"servers\": [\"127.0.0.2\", \"127.0.0.3\"], \"SSLSessionCache\": 5,"
                   " \"maxSessionsPerServer\": 9}")));
    ASSERT_EQ(0u, pass(CONFIG_EVENT_SETTINGS_CHANGED));
    EXPECT_EQ((std::map<std::string, int>{{"127.0.0.2", 2}}), service.counts(kDoc));
    tls_lock_enter();
    EXPECT_EQ(3000000u, tls_globals.session_lifetime_ms);
    EXPECT_EQ(2u, tls_globals.session_max);
    tls_lock_leave();
}

TEST_F(NetnsDialogue, TimerPassesAskOnlyThePrimaryAndRequestErrorPassesAlwaysTheBootstrapServer) {
    set_uuid(kId.c_str());
    servers_answer({{"127.0.0.2", 5}, {"127.0.0.3", 60}});
    const std::string doc = doc_answer("{\"servers\": [\"127.0.0.2\", \"127.0.0.3\"]}");
    ASSERT_TRUE(service.script_on(kBootstrap, kDoc, doc));
    ASSERT_TRUE(service.script_on("127.0.0.2", kDoc, doc));
    ASSERT_EQ(0u, pass(CONFIG_EVENT_APPLICATION_INIT));
    EXPECT_EQ((std::map<std::string, int>{{kBootstrap, 1}}), service.counts(kDoc));
    ASSERT_EQ(0u, pass(CONFIG_EVENT_TIMER_EXPIRED));
    EXPECT_EQ((std::map<std::string, int>{{"127.0.0.2", 1}, {kBootstrap, 1}}),
              service.counts(kDoc));
    // "RequestError" goes to the bootstrap server although the primary works.
    ASSERT_EQ(0u, pass(CONFIG_EVENT_REQUEST_ERROR));
    EXPECT_EQ((std::map<std::string, int>{{"127.0.0.2", 1}, {kBootstrap, 2}}),
              service.counts(kDoc));
    // A primary that fails is asked once; the bootstrap server then answers.
    ASSERT_TRUE(service.script_on("127.0.0.2", kDoc, "[{\"status\": 500}]"));
    ASSERT_EQ(0u, pass(CONFIG_EVENT_TIMER_EXPIRED));
    EXPECT_EQ((std::map<std::string, int>{{"127.0.0.2", 2}, {kBootstrap, 3}}),
              service.counts(kDoc));
    for (const record& r : records(service, kDoc)) {
        EXPECT_TRUE(r.tls);
        EXPECT_EQ(443, r.port);
    }
}

// A change of the namespace's addresses makes the network monitor post
// "NetworkRenewal" about 1.5 s later; that pass asks the current primary
// for the document before anything else.
TEST_F(NetnsDialogue, ANetworkChangeStartsAPassThatAsksTheCurrentPrimaryFirst) {
    set_uuid(kId.c_str());
    servers_answer({{"127.0.0.2", 5}, {"127.0.0.3", 60}});
    const std::string doc = doc_answer("{\"servers\": [\"127.0.0.2\", \"127.0.0.3\"]}");
    ASSERT_TRUE(service.script_on(kBootstrap, kDoc, doc));
    ASSERT_TRUE(service.script_on("127.0.0.2", kDoc, doc));
    ASSERT_EQ(0u, pass(CONFIG_EVENT_APPLICATION_INIT));
    ASSERT_EQ("127.0.0.2", current_state().primary);
    // The first pass's report may still be on its way; it is not counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    size_t before = records(service).size();

    ChildProcess ip;
    ASSERT_TRUE(child_spawn({"ip", "addr", "add", "10.78.0.1/32", "dev", "lo"}, false, &ip));
    ASSERT_EQ(0, child_wait(&ip));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (service.counts(kDoc)["127.0.0.2"] == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while (pass_pending() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::vector<record> after = records(service);
    ASSERT_GT(after.size(), before);
    const record& first = after[before];
    EXPECT_EQ("127.0.0.2", first.server);
    EXPECT_EQ(kDoc, first.target);
    EXPECT_TRUE(first.tls);
    EXPECT_EQ((std::map<std::string, int>{{"127.0.0.2", 1}, {kBootstrap, 1}}),
              service.counts(kDoc));
    EXPECT_EQ("127.0.0.2", current_state().primary);
}

TEST_F(NetnsDialogue, TheBootstrapServerIsTriedUpToThreeTimesWithinTheProbeBudget) {
    set_uuid(kId.c_str());
    struct Case {
        const char* name;
        std::string answers;
        u32 status;
        int tries;
    };
    const Case cases[] = {
        {"fast failures are tried three times", "[{\"status\": 500}]", 20013, 3},
        {"a document without servers is fetched again",
         doc_answer("{\"servers\": [], \"benchmarkInterval\": 9}"), 2, 3},
        // The bootstrap budget is 2500 ms: one try that times out ends the
        // loop, its time having passed the probe budget.
        {"a try that times out is the only one", "[{\"delay_ms\": 2800}]", 110, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(service.reset());
        ASSERT_TRUE(service.script_on(kBootstrap, kDoc, c.answers));
        EXPECT_EQ(c.status, pass(CONFIG_EVENT_APPLICATION_INIT));
        EXPECT_EQ((std::map<std::string, int>{{kBootstrap, c.tries}}), service.counts(kDoc));
        EXPECT_FALSE(current_state().installed);
    }
    // The keys of the document without servers were never applied.
    os_lock_enter(global_lock);
    EXPECT_EQ((u32)REFRESH_INTERVAL_DEFAULT_MS, pass_session.refresh_interval_ms);
    os_lock_leave(global_lock);
}

TEST_F(NetnsDialogue, TheIdentifierIsRequestedStoredInTheFileAndCarriedByLaterRequests) {
    write_file(dir.path("lib.ini"), "UseLastIP = 0\nBootstrapServer = 127.0.0.5\n");
    os_lock_enter(global_lock);
    ASSERT_EQ(0u, config_file_set(dir.path("lib.ini").c_str()));
    os_lock_leave(global_lock);
    servers_answer({{"127.0.0.2", 5}, {"127.0.0.3", 60}});
    ASSERT_TRUE(service.script_on(kBootstrap, kDoc,
                                  doc_answer("{\"servers\": [\"127.0.0.2\", \"127.0.0.3\"]}")));
    auto genid_answer = [](const std::string& value, const char* type) {
        return "[{\"headers\": {\"Content-Type\": \"" + std::string(type) +
               "\"}, \"body\": " + quoted("{\"uuid\": \"" + value + "\"}") + "}]";
    };
    // Answers that are ignored: each leaves no identifier, and the next
    // pass asks again.
    const std::string ignored[] = {
        genid_answer(kId, "text/plain"),
        genid_answer(kId.substr(1), "application/json"),
        genid_answer(kId + "0", "application/json"),
        genid_answer(kId.substr(0, 33) + "\\r\\n ", "application/json"),
    };
    int asked = 0;
    for (const std::string& a : ignored) {
        SCOPED_TRACE(a);
        ASSERT_TRUE(service.script_on("127.0.0.2", kGenid, a));
        ASSERT_EQ(0u, pass(CONFIG_EVENT_APPLICATION_INIT));
        EXPECT_EQ(++asked, service.counts(kGenid)["127.0.0.2"]);
        EXPECT_EQ("<null>", uuid());
        EXPECT_FALSE(name_exists(dir.path("lib.uuid")));
        EXPECT_EQ(std::string::npos, current_state().headers.find("X-Tarvex-UUID"));
    }

    ASSERT_TRUE(service.script_on("127.0.0.2", kGenid, genid_answer(kId, "application/json")));
    ASSERT_EQ(0u, pass(CONFIG_EVENT_APPLICATION_INIT));
    std::vector<record> asks = records(service, kGenid);
    ASSERT_EQ((size_t)asked + 1, asks.size());
    EXPECT_EQ("GET", asks.back().method);
    EXPECT_EQ("127.0.0.2", asks.back().server);
    EXPECT_EQ(80, asks.back().port);
    EXPECT_EQ("<none>", asks.back().header("X-Tarvex-UUID"));
    EXPECT_EQ(kId, uuid());
    EXPECT_EQ(kId, read_file(dir.path("lib.uuid")));  // exactly the 36 bytes
    EXPECT_NE(std::string::npos, current_state().headers.find("X-Tarvex-UUID: " + kId + "\r\n"));

    // The next pass does not ask again, and its requests carry the line.
    ASSERT_TRUE(service.reset());
    servers_answer({{"127.0.0.2", 5}, {"127.0.0.3", 60}});
    ASSERT_TRUE(service.script_on(kBootstrap, kDoc,
                                  doc_answer("{\"servers\": [\"127.0.0.2\", \"127.0.0.3\"]}")));
    ASSERT_EQ(0u, pass(CONFIG_EVENT_APPLICATION_INIT));
    EXPECT_TRUE(records(service, kGenid).empty());
    std::vector<record> all = records(service);
    ASSERT_FALSE(all.empty());
    for (const record& r : all) EXPECT_EQ(kId, r.header("X-Tarvex-UUID")) << r.target;
}

TEST_F(NetnsDialogue, ThePassReportIsPostedToThePrimaryByteForByte) {
    set_uuid(kId.c_str());
    const std::string tail = ",\n\t\"Version\" : \"2.2.2.38418 Dec 15 2016 12:51:48\"\n}";
    auto entry = [](const char* host, u32 ok, const char* usage) {
        std::string s = std::string("\"") + host + "\": { \"" + host +
                        "\": { \"OK\": " + std::to_string(ok) +
                        ", \"Timeouts\": 0, \"Errors\": 0, \"404\": 0, \"4xx\": 0, \"5xx\": 0, "
                        "\"TotalRespTime\": T";
        if (usage) s += std::string(", \"Usage\": \"") + usage + "\"";
        return s + " } }";
    };
    struct Case {
        const char* name;
        std::string document;
        std::map<std::string, int> delays;
        std::string expected;
    };
    const Case cases[] = {
        {"two servers, no Dovel",
         "{\"servers\": [\"127.0.0.3\", \"127.0.0.2\"]}",
         {{"127.0.0.2", 5}, {"127.0.0.3", 80}},
         "{\n\t\"Servers\" : {\n\t\t" + entry("127.0.0.2", 3, "Server") + ",\n\t\t" +
             entry("127.0.0.3", 3, "Fallback") + "\n\t},\n\t\"Reason\": \"ApplicationInit\"" +
             tail},
        // The third and fourth stop after the probe in flight once two
        // servers answered three of three, and carry no "Usage".
        {"four servers",
         "{\"servers\": [\"127.0.0.4\", \"127.0.0.2\", \"127.0.0.6\", \"127.0.0.3\"]}",
         {{"127.0.0.2", 5}, {"127.0.0.3", 30}, {"127.0.0.4", 400}, {"127.0.0.6", 400}},
         "{\n\t\"Servers\" : {\n\t\t" + entry("127.0.0.2", 3, "Server") + ",\n\t\t" +
             entry("127.0.0.3", 3, "Fallback") + ",\n\t\t" + entry("127.0.0.4", 1, nullptr) +
             ",\n\t\t" + entry("127.0.0.6", 1, nullptr) +
             "\n\t},\n\t\"Reason\": \"ApplicationInit\"" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(service.reset());
        servers_answer(c.delays);
        ASSERT_TRUE(service.script_on(kBootstrap, kDoc, doc_answer(c.document)));
        ASSERT_EQ(0u, pass(CONFIG_EVENT_APPLICATION_INIT));
        std::vector<record> reports = records(service, kReport);
        ASSERT_EQ(1u, reports.size());
        const record& r = reports[0];
        EXPECT_EQ("POST", r.method);
        EXPECT_EQ("127.0.0.2", r.server);
        EXPECT_EQ(80, r.port);
        EXPECT_EQ("1", r.header("X-Tarvex-Report"));
        EXPECT_EQ("application/json", r.header("Content-Type"));
        EXPECT_EQ(std::to_string(r.body.size()), r.header("Content-Length"));
        EXPECT_EQ(c.expected, mask_times(r.body));
        json_t* parsed = json_loads(r.body.c_str(), 0, nullptr);
        EXPECT_NE(nullptr, parsed);
        json_decref(parsed);
    }
    // A pass in which only one server answered sends no report.
    ASSERT_TRUE(service.reset());
    servers_answer({{"127.0.0.2", 5}});
    ASSERT_TRUE(service.script_on("127.0.0.3", kProbe, "[{\"status\": 500}]"));
    ASSERT_TRUE(service.script_on(kBootstrap, kDoc,
                                  doc_answer("{\"servers\": [\"127.0.0.2\", \"127.0.0.3\"]}")));
    ASSERT_EQ(0u, pass(CONFIG_EVENT_APPLICATION_INIT));
    EXPECT_TRUE(records(service, kReport).empty());
}

}  // namespace
