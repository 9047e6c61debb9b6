// Proxy authentication against real proxies on 127.0.0.1, at the HTTP
// connection level: squid with Basic, squid with Negotiate against an MIT
// KDC on loopback, and a small GSSAPI proxy of the tests' own that accepts
// NTLM (gss-ntlmssp) or the Kerberos scheme (krb5); plain queries in
// absolute form and TLS queries through CONNECT.
#if !defined(_WIN32)
#  include <event2/event.h>
#  include <gtest/gtest.h>
#  include <jansson.h>
#  include <stdlib.h>
#  include <string.h>

#  include <sstream>
#  include <string>
#  include <vector>

#  include "config/server_config.h"
#  include "foundation/event_base_factory.h"
#  include "proxy/proxy_auth.h"
#  include "support/child_process.h"
#  include "support/conn_outcome.h"
#  include "support/gss_proxy_peer.h"
#  include "support/kdc_peer.h"
#  include "support/scratch_dir.h"
#  include "support/squid_peer.h"
#  include "support/test_service.h"
#  include "tarvex.h"
#  include "tls/tls_state.h"
#  include "tls_peer_fixture.h"
#  include "transport/http_conn.h"
#  include "transport/response.h"

namespace {

// Count of the lines of a log that contain fragment.
int count_lines(const std::string& log, const std::string& fragment) {
    // A line that holds the fragment more than once still counts once, and a last line without a
    // newline is counted too.
    std::istringstream in(log);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(fragment) != std::string::npos) n++;
    return n;
}

// A test calls configure, then make_conn, then exchange, and reads the result through outcome and
// body. The connections of one test share desc, outcome and config, so what one connection learns
// about the proxy (its scheme, its cached line) is there for the next one to use. The peer
// processes belong to the derived suites and outlive a single test; what is set up here is new for
// each test.
class ProxyPeersBase : public ::testing::Test {
protected:
    void SetUp() override {
        tls_settings_reset();
        base = loop_base_new();
        ASSERT_NE(base, nullptr);
        // The timer is created but not yet pending; exchange hands it to conn_outcome_exchange
        // along with the loop.
        guard = evtimer_new(base, conn_outcome_guard, base);
        // Fields that are not set below stay zero or null. The path is given without its slash,
        // while the services are scripted for "/q" and squid logs "/q".
        memset(&desc, 0, sizeof desc);
        desc.path = (char*)"q";
        desc.time_budget_ms = 10000;
        outcome.base = base;
    }
    void TearDown() override {
        // The order matters: connections were initialised with pointers into config, so they go
        // before the reference to it is dropped, and the timer is freed while its event base still
        // exists.
        for (http_conn* c : conns) http_conn_free(c);
        if (config) server_config_unref(config);
        response_free(outcome.resp);
        if (guard) event_free(guard);
        if (base) event_base_free(base);
        tls_settings_reset();
    }

    // The configuration: the server 127.0.0.1:server_port (named host),
    // through the proxy named proxy_host at 127.0.0.1:proxy_port.
    void configure(const char* host, int server_port, const std::string& proxy_host, int proxy_port,
                   const char* user, const char* password) {
        config = server_config_new();
        endpoint ep = loopback_endpoint(host, server_port);
        ASSERT_EQ(0u, server_config_set_primary(config, &ep));
        set_loopback_proxy(config, proxy_port);
        // Name and port become one string, such as "localhost:3128". The name is a parameter
        // because it counts for Kerberos, where it selects the service principal, so those tests
        // pass localhost although the address is the same as 127.0.0.1.
        config->proxy.proxy = strdup((proxy_host + ":" + std::to_string(proxy_port)).c_str());
        // A null user or password leaves the field as server_config_new made it. The Kerberos
        // tests rely on this to authenticate with the ticket in the cache.
        if (user) config->proxy.user = strdup(user);
        if (password) config->proxy.password = strdup(password);
    }
    // Needs configure to have run, since it takes the address of an endpoint inside config. The
    // fixture keeps the connection and frees it in TearDown, so a test must not free it.
    http_conn* make_conn(u32 flags) {
        http_conn* c = nullptr;
        // EXPECT and not ASSERT: the fatal macros of googletest return without a value, which does
        // not compile in a function that returns a pointer.
        EXPECT_EQ(0u, http_conn_new(&c));
        http_conn_init(c, &config->endpoints[CONFIG_PRIMARY], config, flags);
        c->request = &desc;
        c->on_done = conn_outcome_done;
        c->context = &outcome;
        conns.push_back(c);
        return c;
    }
    u32 exchange(http_conn* c) {
        // The previous response goes before the new exchange, so outcome and body always speak of
        // the latest one. The pointer is cleared as well, so that an exchange that yields no
        // response leaves null behind and not a freed pointer.
        response_free(outcome.resp);
        outcome.resp = nullptr;
        return conn_outcome_exchange(c, base, guard, &outcome);
    }
    std::string body() const {
        return outcome.resp && outcome.resp->body
                   ? std::string((char*)outcome.resp->body, outcome.resp->body_length)
                   : std::string("<none>");
    }

    event_base* base = nullptr;
    event* guard = nullptr;
    server_config* config = nullptr;
    request_desc desc;
    ConnOutcome outcome;
    std::vector<http_conn*> conns;
};

// ---------------------------------------------------------------- squid, Basic

struct BasicPeers {
    // Members are destroyed in reverse order, so squid stops before the services behind it.
    TestService tls_service, plain_service;
    SquidPeer squid;
};

// The peers start once for the suite, so squid's log grows from test to test. Tests therefore
// compare counts taken before and after, and reset the service they use.
class SquidBasicAuth : public ProxyPeersBase {
protected:
    static BasicPeers* peers;
    static void SetUpTestSuite() {
        TlsPeers* pki = TlsPeers::get();
        ASSERT_NE(pki, nullptr);
        peers = new BasicPeers;
        ASSERT_TRUE(
            peers->tls_service.start(test_service_script(), {"--tls-cert", pki->file("good"),
                                                             "--tls-key", pki->file("leaf_key")}));
        ASSERT_TRUE(peers->plain_service.start(test_service_script()));
        SquidAuth auth;
        auth.basic_user = "alice";
        auth.basic_password = "alice-pw";
        ASSERT_TRUE(peers->squid.start(peers->plain_service.port(), &auth))
            << peers->squid.cache_log();
    }
    static void TearDownTestSuite() {
        delete peers;
        peers = nullptr;
    }
    // The spaces keep the match to a field of its own: a size or port such as 4070 does not count
    // as a refusal.
    int refusals() const { return count_lines(peers->squid.access_log(), " 407 "); }
};

BasicPeers* SquidBasicAuth::peers = nullptr;

TEST_F(SquidBasicAuth, PlainQueriesAndTheCachedLineOnALaterConnection) {
    ASSERT_TRUE(peers->plain_service.reset());
    ASSERT_TRUE(peers->plain_service.script("/q", R"({"body": "through squid"})"));
    configure("127.0.0.1", peers->plain_service.port(), "127.0.0.1", peers->squid.port(), "alice",
              "alice-pw");
    int before = refusals();
    ASSERT_EQ(exchange(make_conn(0)), 0u);
    EXPECT_EQ(body(), "through squid");
    EXPECT_EQ(config->proxy.scheme, (u32)PROXY_AUTH_BASIC);
    // A new connection sends the cached line first: no further 407.
    ASSERT_EQ(exchange(make_conn(0)), 0u);
    EXPECT_EQ(body(), "through squid");
    // Squid may write its log entry after the client already has the answer, so the log is awaited
    // before it is counted.
    peers->squid.wait_for_log_line("GET http://127.0.0.1/q 200", 5000);
    // The first connection asks without credentials, is refused once and repeats the request with
    // them; the second adds no refusal, which makes 1 + 0.
    EXPECT_EQ(refusals() - before, 1) << peers->squid.access_log();
}

TEST_F(SquidBasicAuth, TlsQueriesThroughTheTunnel) {
    ASSERT_TRUE(peers->tls_service.reset());
    ASSERT_TRUE(peers->tls_service.script("/q", R"({"body": "tunnelled"})"));
    configure("127.0.0.1", peers->tls_service.port(), "127.0.0.1", peers->squid.port(), "alice",
              "alice-pw");
    ASSERT_EQ(exchange(make_conn(HTTP_CONN_TLS)), 0u);
    EXPECT_EQ(body(), "tunnelled");
    // This is a new connection with a tunnel of its own, so the check of the service's requests
    // below covers two tunnels.
    ASSERT_EQ(exchange(make_conn(HTTP_CONN_TLS)), 0u);
    EXPECT_EQ(body(), "tunnelled");
    // The requests inside the tunnels never carried the proxy's line.
    std::string seen = peers->tls_service.requests();
    EXPECT_EQ(seen.find("Proxy-Authorization"), std::string::npos) << seen;
}

TEST_F(SquidBasicAuth, WrongCredentialsEndWith20031WithoutAReplay) {
    // Nothing is scripted, because the request must not get past squid; the last check of this
    // test looks for it in the service's record.
    ASSERT_TRUE(peers->plain_service.reset());
    configure("127.0.0.1", peers->plain_service.port(), "127.0.0.1", peers->squid.port(), "alice",
              "wrong");
    int before = refusals();
    EXPECT_EQ(exchange(make_conn(0)), (u32)TARVEX_E407);
    ASSERT_NE(outcome.resp, nullptr);
    EXPECT_EQ(outcome.resp->status, (u32)TARVEX_E407);
    // The refused line must not stay in the shared configuration, or the next connection would
    // send it first and the count below would come out lower.
    EXPECT_EQ(config->proxy.auth_line, nullptr);
    // The next connection starts without the refused line: one request
    // without it and one with it, refused both, as the first time.
    EXPECT_EQ(exchange(make_conn(0)), (u32)TARVEX_E407);
    // Waits at most 100 times 50 ms, about 5 seconds, for the log to catch up. Two connections
    // with two refusals each make 4.
    for (int i = 0; i < 100 && refusals() - before < 4; i++) os_sleep_ms(50);
    EXPECT_EQ(refusals() - before, 4) << peers->squid.access_log();
    EXPECT_EQ(peers->plain_service.requests().find("\"q\""), std::string::npos);
}

// ---------------------------------------------------------------- Kerberos realm

struct KerberosPeers {
    // The KDC is declared first and so destroyed last, after the proxies that use its keytab.
    KdcPeer kdc;
    TestService plain_service, tls_service;
    SquidPeer squid;
    GssProxy kerberos_proxy;
};

class SquidNegotiateAuth : public ProxyPeersBase {
protected:
    static KerberosPeers* peers;
    static void SetUpTestSuite() {
        TlsPeers* pki = TlsPeers::get();
        ASSERT_NE(pki, nullptr);
        peers = new KerberosPeers;
        ASSERT_TRUE(peers->kdc.start()) << peers->kdc.log();
        ASSERT_TRUE(peers->plain_service.start(test_service_script()));
        ASSERT_TRUE(
            peers->tls_service.start(test_service_script(), {"--tls-cert", pki->file("good"),
                                                             "--tls-key", pki->file("leaf_key")}));
        SquidAuth auth;
        auth.negotiate_keytab = peers->kdc.keytab();
        ASSERT_TRUE(peers->squid.start(peers->plain_service.port(), &auth))
            << peers->squid.cache_log();
        // KRB5_KTNAME names the default keytab of the Kerberos library. It is set before the proxy
        // starts, so that the accepting side finds the service key; squid got the same keytab
        // through its own settings.
        setenv("KRB5_KTNAME", peers->kdc.keytab().c_str(), 1);
        ASSERT_TRUE(peers->kerberos_proxy.start("Kerberos"));
    }
    static void TearDownTestSuite() {
        delete peers;
        peers = nullptr;
        // The variable belongs to the whole process and would otherwise reach suites that run
        // later.
        unsetenv("KRB5_KTNAME");
    }
};

KerberosPeers* SquidNegotiateAuth::peers = nullptr;

TEST_F(SquidNegotiateAuth, ATicketFromTheCache) {
    ASSERT_TRUE(peers->kdc.kinit()) << peers->kdc.log();
    ASSERT_TRUE(peers->plain_service.reset());
    ASSERT_TRUE(peers->plain_service.script("/q", R"({"body": "negotiated"})"));
    // The proxy is named as its service principal: HTTP/localhost.
    configure("127.0.0.1", peers->plain_service.port(), "localhost", peers->squid.port(), nullptr,
              nullptr);
    int before = count_lines(peers->squid.access_log(), " 407 ");
    http_conn* c = make_conn(0);
    ASSERT_EQ(exchange(c), 0u) << peers->squid.cache_log();
    EXPECT_EQ(body(), "negotiated");
    // The scheme is remembered once the next request goes out without a 407
    // before it; a new connection then starts its handshake at once.
    EXPECT_EQ(config->proxy.scheme, 0u);
    // The same connection again, on purpose: a new one at this point would not yet find a
    // remembered scheme.
    ASSERT_EQ(exchange(c), 0u);
    EXPECT_EQ(config->proxy.scheme, (u32)PROXY_AUTH_NEGOTIATE);
    ASSERT_EQ(exchange(make_conn(0)), 0u);
    EXPECT_EQ(body(), "negotiated");
    peers->squid.wait_for_log_line("GET http://127.0.0.1/q 200", 5000);
    // Of the three exchanges, the first alone meets a 407. The second runs on the connection
    // already in use, and the third opens with the handshake.
    EXPECT_EQ(count_lines(peers->squid.access_log(), " 407 ") - before, 1)
        << peers->squid.access_log();
    peers->kdc.kdestroy();
}

TEST_F(SquidNegotiateAuth, AConfiguredUserAndPassword) {
    // With no ticket left in the cache, success can come only from the configured user and
    // password.
    peers->kdc.kdestroy();
    ASSERT_TRUE(peers->plain_service.reset());
    ASSERT_TRUE(peers->plain_service.script("/q", R"({"body": "negotiated"})"));
    configure("127.0.0.1", peers->plain_service.port(), "localhost", peers->squid.port(),
              "alice@TARVEX.TEST", KdcPeer::password);
    ASSERT_EQ(exchange(make_conn(0)), 0u) << peers->squid.cache_log();
    EXPECT_EQ(body(), "negotiated");
    // TLS through the tunnel too.
    ASSERT_TRUE(peers->tls_service.reset());
    ASSERT_TRUE(peers->tls_service.script("/q", R"({"body": "tunnelled"})"));
    // configure overwrites the pointer, so the reference to the first configuration is dropped
    // here; TearDown releases just the one that is current then. The second round also writes the
    // user as realm, backslash, name instead of name@realm.
    server_config_unref(config);
    config = nullptr;
    configure("127.0.0.1", peers->tls_service.port(), "localhost", peers->squid.port(),
              "TARVEX.TEST\\alice", KdcPeer::password);
    ASSERT_EQ(exchange(make_conn(HTTP_CONN_TLS)), 0u);
    EXPECT_EQ(body(), "tunnelled");
}

TEST_F(SquidNegotiateAuth, AWrongPasswordFailsTheSchemeWithoutFallingBackToTheProcessUser) {
    // The ticket gives the test its force: had the client fallen back to it after the failed
    // password, squid would have accepted the request and the result would not be 407.
    ASSERT_TRUE(peers->kdc.kinit());  // a ticket that must not be used for another user
    ASSERT_TRUE(peers->plain_service.reset());
    configure("127.0.0.1", peers->plain_service.port(), "localhost", peers->squid.port(),
              "alice@TARVEX.TEST", "wrong");
    EXPECT_EQ(exchange(make_conn(0)), (u32)TARVEX_E407);
    peers->kdc.kdestroy();
}

TEST_F(SquidNegotiateAuth, TheKerberosSchemeAgainstAProxyThatAcceptsWithKrb5) {
    ASSERT_TRUE(peers->kdc.kinit());
    peers->kerberos_proxy.clear();
    // No service is started for the server's side; the body checked below names the user that the
    // proxy authenticated.
    configure("127.0.0.1", 9, "localhost", peers->kerberos_proxy.port(), nullptr, nullptr);
    ASSERT_EQ(exchange(make_conn(0)), 0u);
    EXPECT_NE(body().find("alice@TARVEX.TEST"), std::string::npos) << body();
    // One request without credentials and one with the ticket: Kerberos is done in a single step,
    // where NTLM below needs two. The parentheses around the vector keep the preprocessor from
    // splitting the macro's arguments at the comma in the braces.
    EXPECT_EQ(peers->kerberos_proxy.requests(),
              (std::vector<std::string>{"GET - #1", "GET Kerberos #1"}));
    peers->kdc.kdestroy();
}

// ---------------------------------------------------------------- NTLM

struct NtlmPeers {
    // The folder with the user file is declared first, so it is removed only after the proxy has
    // stopped.
    ScratchDir dir;
    TestService tls_service;
    GssProxy proxy;
};

class GssProxyNtlm : public ProxyPeersBase {
protected:
    static NtlmPeers* peers;
    static void SetUpTestSuite() {
        TlsPeers* pki = TlsPeers::get();
        ASSERT_NE(pki, nullptr);
        peers = new NtlmPeers;
        // One account per line as domain, user and password. The tests write this same account in
        // three ways: TESTDOM\bob, bob@TESTDOM and TESTDOM/bob.
        write_file(peers->dir.path("ntlm_users"), "TESTDOM:bob:bob-pw\n");
        // gss-ntlmssp finds its accounts through this variable, so it must be set before the proxy
        // starts.
        setenv("NTLM_USER_FILE", peers->dir.path("ntlm_users").c_str(), 1);
        ASSERT_TRUE(
            peers->tls_service.start(test_service_script(), {"--tls-cert", pki->file("good"),
                                                             "--tls-key", pki->file("leaf_key")}));
        ASSERT_TRUE(peers->proxy.start("NTLM"));
    }
    static void TearDownTestSuite() {
        delete peers;
        peers = nullptr;
        unsetenv("NTLM_USER_FILE");
    }
};

NtlmPeers* GssProxyNtlm::peers = nullptr;

TEST_F(GssProxyNtlm, AFullHandshakeForAPlainRequest) {
    // The proxy is shared by the suite and its record is compared entry by entry, so entries of
    // earlier tests must go first.
    peers->proxy.clear();
    configure("127.0.0.1", 9, "127.0.0.1", peers->proxy.port(), "TESTDOM\\bob", "bob-pw");
    http_conn* c = make_conn(0);
    ASSERT_EQ(exchange(c), 0u);
    EXPECT_NE(body().find("bob"), std::string::npos) << body();
    // Type 1, the proxy's type 2 in its 407, type 3; the connection stays
    // authenticated for the next request, which goes without a line.
    ASSERT_EQ(exchange(c), 0u);
    EXPECT_EQ(peers->proxy.requests(),
              (std::vector<std::string>{"GET - #1", "GET NTLM #1", "GET NTLM #1", "GET - #1"}));
    EXPECT_EQ(config->proxy.scheme, (u32)PROXY_AUTH_NTLM);
}

TEST_F(GssProxyNtlm, AFullHandshakeForConnect) {
    ASSERT_TRUE(peers->tls_service.reset());
    ASSERT_TRUE(peers->tls_service.script("/q", R"({"body": "ntlm tunnel"})"));
    peers->proxy.clear();
    configure("127.0.0.1", peers->tls_service.port(), "127.0.0.1", peers->proxy.port(),
              "bob@TESTDOM", "bob-pw");
    ASSERT_EQ(exchange(make_conn(HTTP_CONN_TLS)), 0u);
    EXPECT_EQ(body(), "ntlm tunnel");
    std::vector<std::string> seen = peers->proxy.requests();
    // Fatal, because the entries are indexed below. Three is also the whole count: once the tunnel
    // stands, the query inside it is TLS and adds no entry.
    ASSERT_EQ(seen.size(), 3u);
    // rfind with position 0 tests for a prefix; the rest of the entry is left out of the
    // comparison.
    EXPECT_EQ(seen[0].rfind("CONNECT - ", 0), 0u);
    EXPECT_EQ(seen[1].rfind("CONNECT NTLM ", 0), 0u);
    EXPECT_EQ(seen[2].rfind("CONNECT NTLM ", 0), 0u);
}

TEST_F(GssProxyNtlm, AWrongPasswordIsRefused) {
    peers->proxy.clear();
    configure("127.0.0.1", 9, "127.0.0.1", peers->proxy.port(), "TESTDOM/bob", "wrong");
    EXPECT_EQ(exchange(make_conn(0)), (u32)TARVEX_E407);
    // The second NTLM entry carries the answer made with the wrong password. The list ends there,
    // so the client gives up after one full handshake and does not start another.
    EXPECT_EQ(peers->proxy.requests(),
              (std::vector<std::string>{"GET - #1", "GET NTLM #1", "GET NTLM #1"}));
}

}  // namespace
#endif
