// Queries through squid on 127.0.0.1 at the HTTP connection level: over TLS
// inside a CONNECT tunnel to the test service, and plain in absolute form.
// What squid logged and what the service received show the texts that
// crossed a real proxy.
#if !defined(_WIN32)
#include <event2/event.h>
#include <gtest/gtest.h>
#include <jansson.h>

#include <string>
#include <vector>

#include "config/server_config.h"
#include "foundation/event_base_factory.h"
#include "support/conn_outcome.h"
#include "support/squid_peer.h"
#include "support/test_service.h"
#include "tls/tls_state.h"
#include "tls_peer_fixture.h"
#include "transport/http_conn.h"
#include "transport/response.h"

namespace {

// The header value of a recorded request, or "<absent>".
std::string header_of(json_t* record, const char* name) {
    json_t* headers = json_object_get(record, "headers");
    for (size_t i = 0; i < json_array_size(headers); i++) {
        json_t* pair = json_array_get(headers, i);
        const char* n = json_string_value(json_array_get(pair, 0));
        const char* v = json_string_value(json_array_get(pair, 1));
        if (n && v && strcasecmp(n, name) == 0) return v;
    }
    return "<absent>";
}

struct Peers {
    TestService tls_service, plain_service;
    SquidPeer squid;
};

class SquidTunnel : public ::testing::Test {
protected:
    static Peers* peers;

    static void SetUpTestSuite() {
        TlsPeers* pki = TlsPeers::get();
        ASSERT_NE(pki, nullptr);
        peers = new Peers;
        ASSERT_TRUE(peers->tls_service.start(
            test_service_script(), {"--tls-cert", pki->file("good"), "--tls-key", pki->file("leaf_key")}));
        ASSERT_TRUE(peers->plain_service.start(test_service_script()));
        ASSERT_TRUE(peers->squid.start(peers->plain_service.port())) << peers->squid.cache_log();
    }
    static void TearDownTestSuite() {
        delete peers;
        peers = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(peers, nullptr);
        tls_settings_reset();
        base = loop_base_new();
        ASSERT_NE(base, nullptr);
        guard = evtimer_new(base, conn_outcome_guard, base);
        memset(&desc, 0, sizeof desc);
        desc.path = (char*)"q";
        desc.time_budget_ms = 10000;
        outcome.base = base;
    }

    void TearDown() override {
        for (http_conn* c : conns) http_conn_free(c);
        for (server_config* cfg : configs) server_config_unref(cfg);
        response_free(outcome.resp);
        if (guard) event_free(guard);
        if (base) event_base_free(base);
        tls_settings_reset();
    }

    // A connection to the server 127.0.0.1:port, named by its address,
    // through squid.
    http_conn* make_conn(int port, u32 flags) {
        server_config* cfg = server_config_new();
        EXPECT_NE(cfg, nullptr);
        configs.push_back(cfg);
        endpoint ep = loopback_endpoint("127.0.0.1", port);
        EXPECT_EQ(0u, server_config_set_primary(cfg, &ep));
        set_loopback_proxy(cfg, peers->squid.port());

        http_conn* c = nullptr;
        EXPECT_EQ(0u, http_conn_new(&c));
        http_conn_init(c, &cfg->endpoints[CONFIG_PRIMARY], cfg, flags);
        c->request = &desc;
        c->on_done = conn_outcome_done;
        c->context = &outcome;
        conns.push_back(c);
        return c;
    }

    u32 exchange(http_conn* c) { return conn_outcome_exchange(c, base, guard, &outcome); }

    std::string body() const {
        return outcome.resp ? std::string((char*)outcome.resp->body, outcome.resp->body_length)
                            : std::string("<none>");
    }

    // The requests the service recorded (the JSON array, owned by *root).
    static json_t* recorded(TestService& service, json_t** root) {
        *root = json_loads(service.requests().c_str(), 0, nullptr);
        return json_object_get(*root, "requests");
    }

    event_base* base = nullptr;
    event* guard = nullptr;
    request_desc desc;
    ConnOutcome outcome;
    std::vector<http_conn*> conns;
    std::vector<server_config*> configs;
};

Peers* SquidTunnel::peers = nullptr;

TEST_F(SquidTunnel, TlsQueriesShareOneTunnelAndKeepTheProxyHeaderBlock) {
    TestService& service = peers->tls_service;
    ASSERT_TRUE(service.reset());
    ASSERT_TRUE(service.script("/q", R"({"body": "through squid"})"));
    const std::string target = "127.0.0.1:" + std::to_string(service.port());

    http_conn* c = make_conn(service.port(), HTTP_CONN_TLS);
    ASSERT_EQ(0u, exchange(c));
    EXPECT_EQ(body(), "through squid");
    // The kept-alive tunnel carries the next query.
    ASSERT_EQ(0u, exchange(c));
    EXPECT_EQ(body(), "through squid");

    json_t* root = nullptr;
    json_t* list = recorded(service, &root);
    ASSERT_EQ(json_array_size(list), 2u) << service.requests();
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        json_t* r = json_array_get(list, i);
        EXPECT_EQ(json_integer_value(json_object_get(r, "connection")),
                  json_integer_value(json_object_get(json_array_get(list, 0), "connection")));
        EXPECT_TRUE(json_is_true(json_object_get(r, "tls")));
        EXPECT_STREQ(json_string_value(json_object_get(r, "request_line")), "GET http://127.0.0.1/q HTTP/1.1");
        EXPECT_EQ(header_of(r, "Host"), "127.0.0.1");
        EXPECT_EQ(header_of(r, "Proxy-Connection"), "Keep-Alive");
        EXPECT_EQ(header_of(r, "Connection"), "Keep-Alive");
        EXPECT_EQ(header_of(r, "Proxy-Authorization"), "<absent>");
    }
    json_decref(root);

    // squid logs the CONNECT once its tunnel has closed: one tunnel for both.
    http_conn_close(c);
    std::string line = peers->squid.wait_for_log_line("CONNECT " + target + " ", 10000);
    EXPECT_EQ(line, "CONNECT " + target + " 200 TCP_TUNNEL/HIER_DIRECT -") << peers->squid.access_log();
    std::string log = peers->squid.access_log();
    size_t first = log.find("CONNECT " + target + " ");
    EXPECT_EQ(log.find("CONNECT " + target + " ", first + 1), std::string::npos) << log;
}

TEST_F(SquidTunnel, PlainQueryGoesInAbsoluteForm) {
    TestService& service = peers->plain_service;
    ASSERT_TRUE(service.reset());
    ASSERT_TRUE(service.script("/q", R"({"body": "plain through squid"})"));

    http_conn* c = make_conn(service.port(), 0);
    ASSERT_EQ(0u, exchange(c));
    EXPECT_EQ(body(), "plain through squid");

    // squid takes only absolute-form targets on its forward port; the URL
    // it logged is the one the request line named.
    std::string line = peers->squid.wait_for_log_line("GET ", 10000);
    EXPECT_EQ(line, "GET http://127.0.0.1/q 200 TCP_MISS/FIRSTUP_PARENT Keep-Alive")
        << peers->squid.access_log();

    json_t* root = nullptr;
    json_t* list = recorded(service, &root);
    ASSERT_EQ(json_array_size(list), 1u) << service.requests();
    // squid passed it on to the service in origin form.
    json_t* r = json_array_get(list, 0);
    EXPECT_STREQ(json_string_value(json_object_get(r, "request_line")), "GET /q HTTP/1.1");
    EXPECT_EQ(header_of(r, "Via").rfind("1.1 peers ", 0), 0u) << header_of(r, "Via");
    json_decref(root);
}

}  // namespace
#endif
