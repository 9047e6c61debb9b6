// Queries through squid on 127.0.0.1 at the HTTP connection level: over TLS
// inside a CONNECT tunnel to the test service, and plain in absolute form.
// What squid logged and what the service received show the texts that
// crossed a real proxy.
#if !defined(_WIN32)
#  include <gtest/gtest.h>

#  include <string>
#  include <vector>

#  include "config/server_config.h"
#  include "support/conn_fixture.h"
#  include "support/squid_peer.h"
#  include "tls/tls_state.h"
#  include "tls_peer_fixture.h"
#  include "transport/http_conn.h"
#  include "transport/response.h"

namespace {

struct Peers {
    TestService tls_service;
    SquidPeer squid;
};

// squid before the suite's plain service, and a TLS service beside it.
class SquidTunnel : public ConnFixture {
protected:
    static Peers* peers;

    static void SetUpTestSuite() {
        TlsPeers* pki = TlsPeers::get();
        ASSERT_NE(pki, nullptr);
        ConnFixture::SetUpTestSuite();
        peers = new Peers;
        ASSERT_TRUE(
            peers->tls_service.start(test_service_script(), {"--tls-cert", pki->file("good"),
                                                             "--tls-key", pki->file("leaf_key")}));
        ASSERT_TRUE(peers->squid.start(service->port())) << peers->squid.cache_log();
    }
    static void TearDownTestSuite() {
        delete peers;
        peers = nullptr;
        ConnFixture::TearDownTestSuite();
    }

    void SetUp() override {
        ASSERT_NE(peers, nullptr);
        tls_settings_reset();
        ConnFixture::SetUp();
    }

    void TearDown() override {
        ConnFixture::TearDown();
        tls_settings_reset();
    }

    // A connection to the server 127.0.0.1:port, named by its address,
    // through squid.
    http_conn* make_conn(int port, u32 flags) {
        return ConnFixture::make_conn(make_config("127.0.0.1", port, peers->squid.port()), flags);
    }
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

    std::vector<recorded_request> seen = recorded_requests(service);
    ASSERT_EQ(seen.size(), 2u) << service.requests();
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        const recorded_request& r = seen[i];
        EXPECT_EQ(r.connection, seen[0].connection);
        EXPECT_TRUE(r.tls);
        EXPECT_EQ(r.request_line, "GET http://127.0.0.1/q HTTP/1.1");
        EXPECT_EQ(r.header("Host"), "127.0.0.1");
        EXPECT_EQ(r.header("Proxy-Connection"), "Keep-Alive");
        EXPECT_EQ(r.header("Connection"), "Keep-Alive");
        EXPECT_EQ(r.header("Proxy-Authorization"), "<absent>");
    }

    // squid logs the CONNECT once its tunnel has closed: one tunnel for both.
    http_conn_close(c);
    std::string line = peers->squid.wait_for_log_line("CONNECT " + target + " ", 10000);
    EXPECT_EQ(line, "CONNECT " + target + " 200 TCP_TUNNEL/HIER_DIRECT -")
        << peers->squid.access_log();
    std::string log = peers->squid.access_log();
    size_t first = log.find("CONNECT " + target + " ");
    EXPECT_EQ(log.find("CONNECT " + target + " ", first + 1), std::string::npos) << log;
}

TEST_F(SquidTunnel, PlainQueryGoesInAbsoluteForm) {
    TestService& service = *ServiceFixture::service;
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

    std::vector<recorded_request> seen = recorded_requests(service);
    ASSERT_EQ(seen.size(), 1u) << service.requests();
    // squid passed it on to the service in origin form.
    EXPECT_EQ(seen[0].request_line, "GET /q HTTP/1.1");
    EXPECT_EQ(seen[0].header("Via").rfind("1.1 peers ", 0), 0u) << seen[0].header("Via");
}

}  // namespace
#endif
