// Connections through a scripted proxy (the test service answering in
// absolute form and to CONNECT with scripted 407s): the answers to 407s
// that proxy authentication makes, on the same socket and on reopened
// ones, the cached line on later connections, and the state machine's
// edges as the proxy sees them.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <event2/event.h>
#  include <jansson.h>
#  include <stdlib.h>
#  include <string.h>

#  include <netinet/in.h>
#  include <sys/socket.h>
#  include <unistd.h>

#  include <string>
#  include <thread>
#  include <vector>

#  include "config/server_config.h"
#  include "foundation/base64.h"
#  include "foundation/event_base_factory.h"
#  include "proxy/proxy_auth.h"
#  include "support/conn_outcome.h"
#  include "support/library_state.h"
#  include "support/proxy_tokens.h"
#  include "support/scripted_package.h"
#  include "support/streamed_body.h"
#  include "support/test_service.h"
#  include "tarvex.h"
#  include "transport/http_conn.h"
#  include "transport/response.h"

namespace {

// An NTLM challenge as a proxy sends it (the NTLM package is handed only
// challenges of this shape).
std::string ntlm_challenge() { return proxy_token_file("ntlm_good_challenge.bin"); }

// Each request the proxy saw: its connection, method and its
// Proxy-Authorization value ("" without one), and its body.
struct SeenAuth {
    int connection;
    std::string method;
    std::string authorization;
    std::string body;
};

std::vector<SeenAuth> seen(TestService& service) {
    std::vector<SeenAuth> out;
    std::string text = service.requests();
    json_t* root = json_loads(text.c_str(), 0, nullptr);
    json_t* list = json_object_get(root, "requests");
    for (size_t i = 0; i < json_array_size(list); i++) {
        json_t* r = json_array_get(list, i);
        SeenAuth s{(int)json_integer_value(json_object_get(r, "connection")),
                   json_string_value(json_object_get(r, "method")), "", ""};
        const char* b64body = json_string_value(json_object_get(r, "body_base64"));
        if (b64body && *b64body) {
            std::string bytes(strlen(b64body), '\0');
            bytes.resize(base64_decode((u8*)&bytes[0], b64body, (u32)strlen(b64body)));
            s.body = bytes;
        }
        json_t* hs = json_object_get(r, "headers");
        for (size_t j = 0; j < json_array_size(hs); j++) {
            json_t* h = json_array_get(hs, j);
            if (strcasecmp(json_string_value(json_array_get(h, 0)), "Proxy-Authorization") == 0)
                s.authorization = json_string_value(json_array_get(h, 1));
        }
        out.push_back(s);
    }
    json_decref(root);
    return out;
}

std::vector<std::string> authorizations(const std::vector<SeenAuth>& s) {
    std::vector<std::string> out;
    for (const SeenAuth& x : s) out.push_back(x.authorization);
    return out;
}

std::vector<int> connections(const std::vector<SeenAuth>& s) {
    std::vector<int> out;
    for (const SeenAuth& x : s) out.push_back(x.connection - s.front().connection + 1);
    return out;
}

// A 407 offering the given values; keep: whether the proxy keeps the
// connection after it.
std::string answer_407(const std::vector<std::string>& values, bool keep = true) {
    json_t* headers = json_array();
    for (const std::string& v : values)
        json_array_append_new(headers, json_pack("[ss]", "Proxy-Authenticate", v.c_str()));
    json_t* a =
        json_pack("{sisOsb}", "status", 407, "headers", headers, "keep_alive", keep ? 1 : 0);
    json_decref(headers);
    char* text = json_dumps(a, JSON_COMPACT);
    std::string out = text;
    free(text);
    json_decref(a);
    return out;
}

const std::string k_ok = R"({"status": 200, "body_json": {"ok": true}})";

std::string list_of(const std::vector<std::string>& answers) {
    std::string out = "[";
    for (size_t i = 0; i < answers.size(); i++) out += (i ? "," : "") + answers[i];
    return out + "]";
}

class ProxyAuthConnTest : public ::testing::Test {
protected:
    static TestService* proxy;
    static void SetUpTestSuite() {
        test_library_attach();
        proxy = new TestService;
        ASSERT_TRUE(proxy->start(test_service_script()));
    }
    static void TearDownTestSuite() {
        delete proxy;
        proxy = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(proxy->reset());
        base = loop_base_new();
        guard = evtimer_new(base, conn_outcome_guard, base);
        config = server_config_new();
        endpoint ep = loopback_endpoint("service.test", 443);
        ASSERT_EQ(0u, server_config_set_primary(config, &ep));
        set_loopback_proxy(config, proxy->port());
        config->proxy.proxy = strdup("proxy.test:3128");
        memset(&desc, 0, sizeof desc);
        desc.path = (char*)"q";
        desc.time_budget_ms = 10000;
        outcome.base = base;
    }
    void TearDown() override {
        // A test's script is gone by now: the connections' contexts and the
        // record's credentials handle are given back without it.
        scripted_packages_install(nullptr);
        for (http_conn* c : conns) http_conn_free(c);
        response_free(outcome.resp);
        server_config_unref(config);
        event_free(guard);
        event_base_free(base);
    }
    void credentials(const char* user, const char* password) {
        config->proxy.user = user ? strdup(user) : nullptr;
        config->proxy.password = password ? strdup(password) : nullptr;
    }
    http_conn* make_conn(u32 flags = 0) {
        http_conn* c = nullptr;
        EXPECT_EQ(0u, http_conn_new(&c));
        http_conn_init(c, &config->endpoints[CONFIG_PRIMARY], config, flags);
        c->request = &desc;
        c->on_done = conn_outcome_done;
        c->context = &outcome;
        conns.push_back(c);
        return c;
    }
    u32 exchange(http_conn* c) {
        response_free(outcome.resp);
        outcome.resp = nullptr;
        return conn_outcome_exchange(c, base, guard, &outcome);
    }
    // Before a test's scripted packages go: the connections' contexts
    // belong to them.
    void free_conns() {
        for (http_conn* c : conns) http_conn_free(c);
        conns.clear();
    }

    event_base* base = nullptr;
    event* guard = nullptr;
    server_config* config = nullptr;
    request_desc desc;
    ConnOutcome outcome;
    std::vector<http_conn*> conns;
};

TestService* ProxyAuthConnTest::proxy = nullptr;

const std::string kBasic = "Basic " + b64("user:pass");

TEST_F(ProxyAuthConnTest, BasicAnswerThenTheCachedLineFirstOnNewConnections) {
    credentials("user", "pass");
    ASSERT_TRUE(proxy->script_answers("/q", list_of({answer_407({"Basic realm=\"p\""}), k_ok})));
    EXPECT_EQ(exchange(make_conn()), 0u);
    EXPECT_EQ(exchange(make_conn()), 0u);
    std::vector<SeenAuth> s = seen(*proxy);
    EXPECT_EQ(authorizations(s), (std::vector<std::string>{"", kBasic, kBasic}));
    EXPECT_EQ(connections(s), (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(config->proxy.scheme, (u32)PROXY_AUTH_BASIC);
}

TEST_F(ProxyAuthConnTest, WrongCredentialsEndWith20031AfterOneRefusalAndAreNotReplayed) {
    credentials("user", "wrong");
    ASSERT_TRUE(proxy->script("/q", answer_407({"Basic realm=\"p\""})));
    EXPECT_EQ(exchange(make_conn()), (u32)TARVEX_E407);
    ASSERT_NE(outcome.resp, nullptr);
    EXPECT_EQ(outcome.resp->status, (u32)TARVEX_E407);
    // The next connection does not send the refused line first.
    EXPECT_EQ(exchange(make_conn()), (u32)TARVEX_E407);
    const std::string wrong = "Basic " + b64("user:wrong");
    EXPECT_EQ(authorizations(seen(*proxy)), (std::vector<std::string>{"", wrong, "", wrong}));
    EXPECT_EQ(config->proxy.auth_line, nullptr);
    EXPECT_EQ(config->proxy.scheme, 0u);
}

TEST_F(ProxyAuthConnTest, AProxyThatClosesAfterEach407) {
    credentials("user", "pass");
    ASSERT_TRUE(
        proxy->script_answers("/q", list_of({answer_407({"Basic realm=\"p\""}, false), k_ok})));
    EXPECT_EQ(exchange(make_conn()), 0u);
    std::vector<SeenAuth> s = seen(*proxy);
    EXPECT_EQ(authorizations(s), (std::vector<std::string>{"", kBasic}));
    EXPECT_EQ(connections(s), (std::vector<int>{1, 2}));

    // Wrong credentials: one refusal of the line, then 20031.
    ASSERT_TRUE(proxy->reset());
    free(config->proxy.password);
    config->proxy.password = strdup("wrong");
    if (config->proxy.auth_line) refbuf_unref(config->proxy.auth_line);
    config->proxy.auth_line = nullptr;
    config->proxy.scheme = 0;
    ASSERT_TRUE(proxy->script("/q", answer_407({"Basic realm=\"p\""}, false)));
    EXPECT_EQ(exchange(make_conn()), (u32)TARVEX_E407);
    EXPECT_EQ(authorizations(seen(*proxy)),
              (std::vector<std::string>{"", "Basic " + b64("user:wrong")}));
}

// A proxy that drops the connection right after a 407 that promised to
// keep it: the resend on a new socket is a request of its own, which
// carries the line that the answer to the 407 had made.
TEST_F(ProxyAuthConnTest, AProxyThatDropsTheConnectionAfterA407ThatKeptIt) {
    credentials("user", "pass");
    std::string dropping = answer_407({"Basic realm=\"p\""});
    dropping.insert(dropping.size() - 1, R"(, "close_after_bytes": 100000)");
    ASSERT_TRUE(proxy->script_answers("/q", list_of({dropping, k_ok})));
    EXPECT_EQ(exchange(make_conn()), 0u);
    std::vector<SeenAuth> s = seen(*proxy);
    EXPECT_EQ(authorizations(s), (std::vector<std::string>{"", kBasic}));
    EXPECT_EQ(connections(s), (std::vector<int>{1, 2}));
}

// A 407 to a CONNECT that ends at its headers (no length) on a kept
// connection: the next CONNECT's answer is read as an answer of its own.
TEST_F(ProxyAuthConnTest, A407ToConnectWithoutLengthLeavesTheReaderReadyForTheNextAnswer) {
    credentials("user", "pass");
    const std::string raw = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                            "Proxy-Authenticate: Basic realm=\"p\"\r\n\r\n";
    std::string first = R"({"raw_base64": ")" + b64(raw) + R"(", "keep_alive": true})";
    ASSERT_TRUE(proxy->script_answers("service.test:443", list_of({first, R"({"status": 502})"})));
    EXPECT_EQ(exchange(make_conn(HTTP_CONN_TLS)), (u32)TARVEX_E5XX);
    std::vector<SeenAuth> s = seen(*proxy);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].method, "CONNECT");
    EXPECT_EQ(authorizations(s), (std::vector<std::string>{"", kBasic}));
    EXPECT_EQ(connections(s), (std::vector<int>{1, 1}));
}

// The state machine's edges as a proxy sees them, with scripted security
// packages behind the Negotiate, Kerberos and NTLM rows.
struct EdgeCase {
    const char* name;
    std::vector<std::string> answers;
    std::vector<ScriptedAnswer> package;
    u32 result;
    std::vector<std::string> authorizations;
    std::vector<int> connections;
};

class ProxyAuthConnEdges : public ProxyAuthConnTest,
                           public ::testing::WithParamInterface<EdgeCase> {};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

std::vector<EdgeCase> edge_cases() {
    const u32 CONT = OS_SEC_I_CONTINUE_NEEDED;
    std::vector<std::string> seven(7, answer_407({"Negotiate " + b64("srv")}));
    seven[0] = answer_407({"Negotiate"});
    return {
        {"a bare Negotiate while a token is awaited: Basic follows",
         {answer_407({"Negotiate", "Basic realm=x"}), answer_407({"Negotiate"}), k_ok},
         {{CONT, "neg1"}},
         0,
         {"", "Negotiate " + b64("neg1"), kBasic},
         {1, 1, 1}},
        {"the seventh step fails",
         seven,
         {},
         TARVEX_E407,
         {"", "Negotiate " + b64("more"), "Negotiate " + b64("more"), "Negotiate " + b64("more"),
          "Negotiate " + b64("more"), "Negotiate " + b64("more"), "Negotiate " + b64("more")},
         {1, 1, 1, 1, 1, 1, 1}},
        {"Digest only", {answer_407({"Digest realm=x, nonce=\"1\""})}, {}, TARVEX_E407, {""}, {1}},
        {"lower-case scheme names",
         {answer_407({"basic realm=x"}), k_ok},
         {},
         0,
         {"", kBasic},
         {1, 1}},
        {"an NTLM handshake of three messages",
         {answer_407({"NTLM", "Basic realm=x"}), answer_407({"NTLM " + b64(ntlm_challenge())}),
          k_ok},
         {{CONT, "type1"}, {OS_SEC_E_OK, "type3"}},
         0,
         {"", "NTLM " + b64("type1"), "NTLM " + b64("type3")},
         {1, 1, 1}},
        {"a reconnect mid-handshake keeps the handshake",
         {answer_407({"Kerberos", "Basic realm=x"}), answer_407({"Kerberos " + b64("srv1")}, false),
          k_ok},
         {{CONT, "krb1"}, {OS_SEC_E_OK, "krb2"}},
         0,
         {"", "Kerberos " + b64("krb1"), "Kerberos " + b64("krb2")},
         {1, 1, 2}},
    };
}

TEST_P(ProxyAuthConnEdges, AsTheProxySeesThem) {
    const EdgeCase& c = GetParam();
    ScriptedPackages script;
    script.answers = c.package;
    scripted_packages_install(&script);
    credentials("user", "pass");
    ASSERT_TRUE(proxy->script_answers("/q", list_of(c.answers)));
    EXPECT_EQ(exchange(make_conn()), c.result);
    std::vector<SeenAuth> s = seen(*proxy);
    EXPECT_EQ(authorizations(s), c.authorizations);
    EXPECT_EQ(connections(s), c.connections);
    for (http_conn* conn : conns) http_conn_free(conn);
    conns.clear();
    EXPECT_EQ(script.open_contexts, 0);
    // The credentials handle stays with the proxy record for its next
    // connections and goes with it.
    EXPECT_LE(script.open_credentials, 1);
    proxy_record_release(&config->proxy);
    EXPECT_EQ(script.open_credentials, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyAuthConnEdges, ::testing::ValuesIn(edge_cases()));


// Where a 407 is answered: on the socket the proxy keeps, on a new one when
// it closes it, whatever says so (a "Connection: close", an HTTP/1.0 answer
// without keep-alive) and also for a 407 to a CONNECT.
struct WhereCase {
    const char* name;
    u32 flags;           // HTTP_CONN_TLS: the 407 answers a CONNECT
    std::string first;   // the proxy's first answer
    u32 result;
    std::vector<int> connections;
};

class ProxyAuthConnWhere : public ProxyAuthConnTest,
                           public ::testing::WithParamInterface<WhereCase> {};

void PrintTo(const WhereCase& c, std::ostream* os) { *os << c.name; }

std::string raw_answer(const std::string& text) {
    return R"({"raw_base64": ")" + b64(text) + R"(", "keep_alive": true})";
}

std::vector<WhereCase> where_cases() {
    const std::string challenge = "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n";
    return {
        {"HTTP/1.1 that keeps the connection",
         0, raw_answer("HTTP/1.1 407 Auth\r\n" + challenge + "\r\n"), 0, {1, 1}},
        {"HTTP/1.1 with Connection: close",
         0, raw_answer("HTTP/1.1 407 Auth\r\nConnection: close\r\n" + challenge + "\r\n"), 0,
         {1, 2}},
        {"HTTP/1.0 without a Connection header",
         0, raw_answer("HTTP/1.0 407 Auth\r\n" + challenge + "\r\n"), 0, {1, 2}},
        {"HTTP/1.0 with Connection: keep-alive",
         0, raw_answer("HTTP/1.0 407 Auth\r\nConnection: keep-alive\r\n" + challenge + "\r\n"), 0,
         {1, 1}},
        {"to a CONNECT, with Connection: close",
         HTTP_CONN_TLS,
         raw_answer("HTTP/1.1 407 Auth\r\nConnection: close\r\n" + challenge + "\r\n"),
         TARVEX_E5XX, {1, 2}},
        {"to a CONNECT, HTTP/1.0 without a Connection header",
         HTTP_CONN_TLS, raw_answer("HTTP/1.0 407 Auth\r\n" + challenge + "\r\n"), TARVEX_E5XX,
         {1, 2}},
    };
}

TEST_P(ProxyAuthConnWhere, TheAnswerGoesWhereTheProxyReadsIt) {
    const WhereCase& c = GetParam();
    credentials("user", "pass");
    // The proxy keeps every socket open itself: an answer written into the
    // one it said it would close is never read.
    const std::string target = (c.flags & HTTP_CONN_TLS) ? "service.test:443" : "/q";
    const std::string second = (c.flags & HTTP_CONN_TLS) ? R"({"status": 502})" : k_ok;
    ASSERT_TRUE(proxy->script_answers(target, list_of({c.first, second})));
    EXPECT_EQ(exchange(make_conn(c.flags)), c.result);
    std::vector<SeenAuth> s = seen(*proxy);
    EXPECT_EQ(authorizations(s), (std::vector<std::string>{"", kBasic}));
    EXPECT_EQ(connections(s), c.connections);
    EXPECT_EQ(config->proxy.scheme, (u32)PROXY_AUTH_BASIC);
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyAuthConnWhere, ::testing::ValuesIn(where_cases()));

// The proxy drops the connection after the answer to its 407 went out and
// before its next token came: the new socket carries the handshake from
// its start (a new context, a new first token), not a request that takes
// the unfinished handshake for accepted.
TEST_F(ProxyAuthConnTest, ADropWhileTheHandshakeWaitsStartsItOverOnTheNewSocket) {
    ScriptedPackages script;
    const u32 CONT = OS_SEC_I_CONTINUE_NEEDED;
    script.answers = {{CONT, "first"}, {CONT, "again"}, {OS_SEC_E_OK, "type3"}};
    scripted_packages_install(&script);
    credentials("user", "pass");
    ASSERT_TRUE(proxy->script_answers(
        "/q", list_of({answer_407({"NTLM"}), R"({"action": "close"})",
                       answer_407({"NTLM " + b64(ntlm_challenge())}), k_ok})));
    EXPECT_EQ(exchange(make_conn()), 0u);
    std::vector<SeenAuth> s = seen(*proxy);
    EXPECT_EQ(authorizations(s),
              (std::vector<std::string>{"", "NTLM " + b64("first"), "NTLM " + b64("again"),
                                        "NTLM " + b64("type3")}));
    EXPECT_EQ(connections(s), (std::vector<int>{1, 1, 2, 2}));
    // The first token of the new socket came from a context without input.
    EXPECT_EQ(script.inputs, (std::vector<std::string>{"", "", ntlm_challenge()}));
    free_conns();
    EXPECT_EQ(script.open_contexts, 0);
}

// A scheme remembered from an earlier connection starts before any 407;
// when it fails, the first 407 still offers the fall-back, and the record
// lets the failed scheme go.
struct RememberedCase {
    const char* name;
    std::vector<std::string> answers;
    u32 result;
    std::vector<std::string> authorizations;
    u32 remembered_after;
};

class ProxyAuthConnRemembered : public ProxyAuthConnTest,
                                public ::testing::WithParamInterface<RememberedCase> {};

void PrintTo(const RememberedCase& c, std::ostream* os) { *os << c.name; }

std::vector<RememberedCase> remembered_cases() {
    const std::string first = "NTLM " + b64("remembered");
    return {
        {"Basic is offered beside it",
         {answer_407({"Basic realm=x"}), k_ok},
         0,
         {first, kBasic},
         PROXY_AUTH_BASIC},
        {"nothing else is offered",
         {answer_407({"Digest realm=x, nonce=\"1\""})},
         TARVEX_E407,
         {first},
         0},
    };
}

TEST_P(ProxyAuthConnRemembered, FallsBackAndIsForgotten) {
    const RememberedCase& c = GetParam();
    ScriptedPackages script;
    script.answers = {{OS_SEC_I_CONTINUE_NEEDED, "remembered"}};
    scripted_packages_install(&script);
    credentials("user", "pass");
    config->proxy.scheme = PROXY_AUTH_NTLM;
    ASSERT_TRUE(proxy->script_answers("/q", list_of(c.answers)));
    EXPECT_EQ(exchange(make_conn()), c.result);
    EXPECT_EQ(authorizations(seen(*proxy)), c.authorizations);
    EXPECT_EQ(config->proxy.scheme, c.remembered_after);
    free_conns();
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyAuthConnRemembered, ::testing::ValuesIn(remembered_cases()));

// A 407 to a request whose body is streamed, on a socket that the proxy
// keeps: a handshake that belongs to the connection (NTLM) is answered on
// that socket, the body again from its first byte after a rewind, whole,
// behind each answer; Basic is answered on a new socket.
TEST_F(ProxyAuthConnTest, AStreamedBodyIsSentAgainWholeBehindEachAnswer) {
    struct {
        const char* name;
        std::vector<std::string> answers;
        std::vector<std::string> authorizations;
        std::vector<int> connections;
    } cases[] = {
        {"NTLM",
         {answer_407({"NTLM", "Basic realm=x"}), answer_407({"NTLM " + b64(ntlm_challenge())}), k_ok},
         {"", "NTLM " + b64("type1"), "NTLM " + b64("type3")},
         {1, 1, 1}},
        {"Basic", {answer_407({"Basic realm=x"}), k_ok}, {"", kBasic}, {1, 2}},
    };
    credentials("user", "pass");
    for (auto& t : cases) {
        SCOPED_TRACE(t.name);
        ASSERT_TRUE(proxy->reset());
        ScriptedPackages script;
        script.answers = {{OS_SEC_I_CONTINUE_NEEDED, "type1"}, {OS_SEC_E_OK, "type3"}};
        scripted_packages_install(&script);
        StreamedBody body;
        for (int i = 0; i < 60000; i++) body.data += (char)('a' + i % 23);
        ASSERT_TRUE(proxy->script_answers("/q", list_of(t.answers)));
        http_conn* c = make_conn(HTTP_CONN_STREAMED_BODY);
        streamed_body_attach(&body, c, &desc);
        EXPECT_EQ(exchange(c), 0u);
        std::vector<SeenAuth> s = seen(*proxy);
        EXPECT_EQ(authorizations(s), t.authorizations);
        EXPECT_EQ(connections(s), t.connections);
        for (const SeenAuth& one : s) EXPECT_EQ(one.body, body.data);
        EXPECT_EQ(body.rewinds, (int)s.size() - 1);
        free_conns();
        desc.body = nullptr;
        if (config->proxy.auth_line) refbuf_unref(config->proxy.auth_line);
        config->proxy.auth_line = nullptr;
        config->proxy.scheme = 0;
    }
}

// A proxy that answers 407 as soon as it has read a request's head, while
// the body is still on its way, and reads the rest of the body before the
// next request: the answer waits until the first body has gone out whole,
// then goes on the same socket with the body again from its first byte.
class EarlyRefusingProxy {
public:
    bool start() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, (sockaddr*)&a, sizeof a) != 0 || listen(fd_, 4) != 0) return false;
        getsockname(fd_, (sockaddr*)&a, &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~EarlyRefusingProxy() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    // Once the connection is over: what it read.
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::vector<std::string> authorizations;  // per request read
    std::vector<std::string> bodies;
    int connections = 0;

private:
    // The head up to its empty line, reading on from what is buffered.
    bool read_head(int c, std::string* head) {
        for (;;) {
            size_t end = buf_.find("\r\n\r\n");
            if (end != std::string::npos) {
                *head = buf_.substr(0, end + 4);
                buf_.erase(0, end + 4);
                return true;
            }
            if (!fill(c)) return false;
        }
    }
    bool read_body(int c, size_t n, std::string* body) {
        while (buf_.size() < n)
            if (!fill(c)) return false;
        *body = buf_.substr(0, n);
        buf_.erase(0, n);
        return true;
    }
    bool fill(int c) {
        char chunk[65536];
        ssize_t got = recv(c, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        buf_.append(chunk, (size_t)got);
        return true;
    }
    static std::string field(const std::string& head, const std::string& name) {
        size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "";
        at += name.size() + 4;
        return head.substr(at, head.find("\r\n", at) - at);
    }
    void serve() {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        connections++;
        const std::string answers[] = {
            "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n",
            "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM " + b64(ntlm_challenge()) +
                "\r\nContent-Length: 0\r\n\r\n",
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
        };
        for (const std::string& a : answers) {
            std::string head, body;
            if (!read_head(c, &head)) break;
            authorizations.push_back(field(head, "Proxy-Authorization"));
            size_t n = strtoul(field(head, "Content-Length").c_str(), nullptr, 10);
            // A refusal goes out before any of the body is read; the
            // answer that accepts it, after.
            const bool refusal = a.find(" 407 ") != std::string::npos;
            if (refusal && send(c, a.data(), a.size(), MSG_NOSIGNAL) != (ssize_t)a.size()) break;
            if (!read_body(c, n, &body)) break;
            bodies.push_back(body);
            if (!refusal && send(c, a.data(), a.size(), MSG_NOSIGNAL) != (ssize_t)a.size()) break;
        }
        // Whatever comes next is another connection's.
        close(c);
    }
    int fd_ = -1;
    int port_ = 0;
    std::string buf_;
    std::thread thread_;
};

TEST_F(ProxyAuthConnTest, A407WhileTheBodyGoesOutIsAnsweredOnceTheBodyIsOut) {
    ScriptedPackages script;
    script.answers = {{OS_SEC_I_CONTINUE_NEEDED, "type1"}, {OS_SEC_E_OK, "type3"}};
    scripted_packages_install(&script);
    credentials("user", "pass");
    EarlyRefusingProxy early;
    ASSERT_TRUE(early.start());
    set_loopback_proxy(config, early.port());
    // More than the sockets hold, so that the 407 comes while it goes out.
    StreamedBody body;
    body.piece = 16384;
    for (int i = 0; i < 12 * 1024 * 1024; i++) body.data += (char)('a' + i % 19);
    http_conn* c = make_conn(HTTP_CONN_STREAMED_BODY);
    streamed_body_attach(&body, c, &desc);
    EXPECT_EQ(exchange(c), 0u);
    free_conns();
    desc.body = nullptr;
    early.join();
    EXPECT_EQ(early.connections, 1);
    EXPECT_EQ(early.authorizations,
              (std::vector<std::string>{"", "NTLM " + b64("type1"), "NTLM " + b64("type3")}));
    ASSERT_EQ(early.bodies.size(), 3u);
    for (const std::string& b : early.bodies) EXPECT_TRUE(b == body.data);
    EXPECT_EQ(body.rewinds, 2);
}

}  // namespace
#endif
