// Queries over TLS through the HTTP connection against the test service on
// 127.0.0.1: directly and inside a CONNECT tunnel, session resumption on the
// next connection, and certificate verdicts as the completion's result.
#if !defined(_WIN32)
#  include <event2/buffer.h>
#  include <event2/bufferevent.h>
#  include <event2/bufferevent_ssl.h>
#  include <event2/event.h>
#  include <gtest/gtest.h>
#  include <netinet/in.h>
#  include <openssl/ssl.h>
#  include <pthread.h>
#  include <signal.h>
#  include <sys/socket.h>
#  include <unistd.h>

#  include <atomic>
#  include <fstream>
#  include <memory>
#  include <mutex>
#  include <sstream>
#  include <string>
#  include <thread>
#  include <vector>

#  include "config/server_config.h"
#  include "foundation/refbuf.h"
#  include "proxy/proxy_auth.h"
#  include "support/child_process.h"
#  include "support/conn_fixture.h"
#  include "support/scratch_dir.h"
#  include "support/streamed_body.h"
#  include "tarvex.h"
#  include "tls/tls_state.h"
#  include "tls_peer_fixture.h"
#  include "transport/http_conn.h"
#  include "transport/http_conn_flags.h"
#  include "transport/response.h"

namespace {

refbuf* refbuf_of(const std::string& bytes) {
    u8* data = (u8*)malloc(bytes.size() ? bytes.size() : 1);
    memcpy(data, bytes.data(), bytes.size());
    return refbuf_new(data, (u32)bytes.size());
}

// Bytes that show where a piece went missing or came twice.
std::string patterned(size_t size) {
    std::string out(size, 'x');
    for (size_t i = 0; i < size; i++) out[i] = (char)('a' + (i * 7 + i / 4096) % 26);
    return out;
}

// A TLS 1.2 server on 127.0.0.1 for one connection that starts a
// renegotiation (a hello request) right before each answer, so that the
// client reads the answer while its new handshake is under way and writes
// its next request before that handshake has finished. It answers each
// request with the size of the body it received.
class RenegotiatingServer {
public:
    bool start(const std::string& chain, const std::string& key) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION) != 1 ||
            SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION) != 1 ||
            SSL_CTX_use_certificate_chain_file(ctx_, chain.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_fd_ < 0 || bind(listen_fd_, (sockaddr*)&a, sizeof a) != 0 ||
            listen(listen_fd_, 1) != 0 || getsockname(listen_fd_, (sockaddr*)&a, &len) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~RenegotiatingServer() {
        if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
        int fd = conn_fd_.load();
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (listen_fd_ >= 0) close(listen_fd_);
        SSL_CTX_free(ctx_);
    }
    int port() const { return port_; }
    // The body sizes of the requests received, in order.
    std::vector<size_t> bodies() {
        std::lock_guard<std::mutex> hold(lock_);
        return bodies_;
    }
    // Renegotiations that the client completed.
    int renegotiations() const { return renegotiations_.load(); }

private:
    // The next request's body size; -1 at the end of the connection.
    long read_request(SSL* ssl) {
        std::string head;
        char ch;
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
            if (SSL_read(ssl, &ch, 1) != 1) return -1;
            head += ch;
        }
        size_t at = head.find("Content-Length: ");
        long want = at == std::string::npos ? 0 : atol(head.c_str() + at + 16);
        std::vector<char> body(65536);
        for (long got = 0; got < want;) {
            int n = SSL_read(ssl, body.data(), (int)std::min<long>(want - got, 65536));
            if (n <= 0) return -1;
            got += n;
        }
        return want;
    }

    void serve() {
        // A client that goes away must not end the test process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) return;
        conn_fd_ = fd;
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            for (int pending = 0;;) {
                long size = read_request(ssl);
                if (size < 0) break;
                // The handshake that the last hello request started is over
                // once the client's next request has come after it.
                if (pending && !SSL_renegotiate_pending(ssl)) renegotiations_++;
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    bodies_.push_back((size_t)size);
                }
                std::string text = std::to_string(size) + " bytes";
                std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                     std::to_string(text.size()) + "\r\n\r\n" + text;
                pending = SSL_renegotiate(ssl) == 1 && SSL_do_handshake(ssl) == 1;
                if (SSL_write(ssl, answer.data(), (int)answer.size()) <= 0) break;
            }
        }
        SSL_free(ssl);
        close(fd);
    }

    SSL_CTX* ctx_ = nullptr;
    int listen_fd_ = -1;
    std::atomic<int> conn_fd_{-1};
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::vector<size_t> bodies_;
    std::atomic<int> renegotiations_{0};
};

// The CONNECT proxy of the tunnel tests and the request lines it saw.
class ConnectProxy {
public:
    bool start() {
        log_ = dir_.path("connects.log");
        write_file(log_, "");
        std::string script = std::string(TARVEX_SOURCE_DIR) + "/tests/peers/connect_proxy.py";
        if (!child_spawn({"python3", script, log_}, true, &child_)) return false;
        std::string line;
        if (!child_read_line(&child_, 10000, &line)) return false;
        port_ = atoi(line.c_str());
        return child_read_line(&child_, 10000, &line) && line == "ready";
    }
    ~ConnectProxy() { child_stop(&child_); }
    int port() const { return port_; }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(read_file(log_));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

private:
    ScratchDir dir_;
    ChildProcess child_;
    std::string log_;
    int port_ = 0;
};

struct TlsServices {
    TestService good, self_signed, wrong_host;
};

// Beside the suite's plain service, one TLS service per certificate and
// the CONNECT proxy.
class HttpConnTls : public ConnFixture {
protected:
    static TlsServices* services;
    static ConnectProxy* proxy;

    static void SetUpTestSuite() {
        TlsPeers* peers = TlsPeers::get();
        ASSERT_NE(peers, nullptr);
        ConnFixture::SetUpTestSuite();
        services = new TlsServices;
        std::string key = peers->file("leaf_key");
        ASSERT_TRUE(services->good.start(test_service_script(),
                                         {"--tls-cert", peers->file("good"), "--tls-key", key}));
        ASSERT_TRUE(services->self_signed.start(
            test_service_script(), {"--tls-cert", peers->file("self_signed"), "--tls-key", key}));
        ASSERT_TRUE(services->wrong_host.start(
            test_service_script(), {"--tls-cert", peers->file("wrong_host"), "--tls-key", key}));
        proxy = new ConnectProxy;
        ASSERT_TRUE(proxy->start());
    }
    static void TearDownTestSuite() {
        delete services;
        services = nullptr;
        delete proxy;
        proxy = nullptr;
        ConnFixture::TearDownTestSuite();
    }

    void SetUp() override {
        tls_settings_reset();
        ConnFixture::SetUp();
    }

    void TearDown() override {
        ConnFixture::TearDown();
        tls_settings_reset();
    }

    // A configuration whose primary server is host at 127.0.0.1:port,
    // optionally through the CONNECT proxy and with a certificate domain.
    server_config* make_config(const char* host, int port, bool via_proxy,
                               const char* domain = nullptr) {
        return ConnFixture::make_config(host, port, via_proxy ? proxy->port() : 0, domain);
    }

    http_conn* make_conn(server_config* cfg, u32 flags = HTTP_CONN_TLS) {
        return ConnFixture::make_conn(cfg, flags);
    }

    static bool resumed(http_conn* c) {
        SSL* ssl = c->bev ? bufferevent_openssl_get_ssl(c->bev) : nullptr;
        return ssl && SSL_session_reused(ssl) == 1;
    }
};

TlsServices* HttpConnTls::services = nullptr;
ConnectProxy* HttpConnTls::proxy = nullptr;

TEST_F(HttpConnTls, QueryOverTlsAndTheNextConnectionResumes) {
    ASSERT_TRUE(services->good.script("/q", R"({"body": "over tls"})"));
    server_config* cfg = make_config("localhost", services->good.port(), false);
    http_conn* first = make_conn(cfg);
    ASSERT_EQ(0u, exchange(first));
    EXPECT_EQ(body(), "over tls");
    EXPECT_FALSE(resumed(first));
    // The kept-alive connection carries the next query without a handshake.
    ASSERT_EQ(0u, exchange(first));
    http_conn_close(first);

    http_conn* second = make_conn(cfg);
    ASSERT_EQ(0u, exchange(second));
    EXPECT_EQ(body(), "over tls");
    EXPECT_TRUE(resumed(second));
}

TEST_F(HttpConnTls, QueryInsideAConnectTunnel) {
    ASSERT_TRUE(services->good.script("/q", R"({"body": "tunnelled"})"));
    size_t before = proxy->lines().size();
    server_config* cfg = make_config("localhost", services->good.port(), true);
    http_conn* c = make_conn(cfg);
    ASSERT_EQ(0u, exchange(c));
    EXPECT_EQ(body(), "tunnelled");
    std::vector<std::string> lines = proxy->lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(),
              "CONNECT localhost:" + std::to_string(services->good.port()) + " HTTP/1.1");
    // Inside the tunnel the request is in absolute form, over TLS.
    std::vector<recorded_request> seen = recorded_requests(services->good);
    ASSERT_GT(seen.size(), 0u);
    EXPECT_EQ(seen.back().target, "http://localhost/q");
    EXPECT_TRUE(seen.back().tls);
    // A second tunnel to the same host resumes the session.
    http_conn* again = make_conn(cfg);
    ASSERT_EQ(0u, exchange(again));
    EXPECT_TRUE(resumed(again));
}

// A body that the owner streams goes inside the tunnel only: the provider
// runs once the proxy accepted the CONNECT and the request itself is being
// sent over TLS, never on the plain socket behind the CONNECT.
TEST_F(HttpConnTls, AStreamedBodyGoesInsideTheTunnelOnly) {
    server_config* cfg = make_config("localhost", services->good.port(), true);
    for (size_t size : {(size_t)3000, (size_t)70000}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(services->good.reset());
        ASSERT_TRUE(services->good.script("/q", R"({"body": "got it"})"));
        StreamedBody streamed;
        for (size_t i = 0; i < size; i++) streamed.data += (char)('A' + i % 26);
        http_conn* c = make_conn(cfg, HTTP_CONN_TLS | HTTP_CONN_STREAMED_BODY);
        streamed_body_attach(&streamed, c, &desc);
        ASSERT_EQ(0u, exchange(c));
        EXPECT_EQ(body(), "got it");
        std::vector<recorded_request> seen = recorded_requests(services->good);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].tls);
        EXPECT_EQ(seen[0].body, streamed.data);
        EXPECT_EQ(streamed.rewinds, 0);
        desc.body = nullptr;
    }
}

// The server behind the tunnel answers 407: that is not the proxy's
// refusal of the cached line, which the request inside the tunnel never
// carried; the line stays for later connections.
TEST_F(HttpConnTls, A407FromBehindTheTunnelLeavesTheProxysCachedLine) {
    ASSERT_TRUE(services->good.reset());
    ASSERT_TRUE(services->good.script(
        "/q", R"({"status": 407, "headers": [["Proxy-Authenticate", "Basic realm=\"s\""]]})"));
    server_config* cfg = make_config("localhost", services->good.port(), true);
    cfg->proxy.user = strdup("user");
    cfg->proxy.password = strdup("pass");
    const char text[] = "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n";
    u8* bytes = (u8*)malloc(sizeof text);
    memcpy(bytes, text, sizeof text);
    cfg->proxy.auth_line = refbuf_new_secret(bytes, (u32)(sizeof text - 1));
    cfg->proxy.scheme = PROXY_AUTH_BASIC;
    http_conn* c = make_conn(cfg);
    EXPECT_EQ(exchange(c), (u32)TARVEX_E407);
    EXPECT_TRUE(c->flags & HTTP_CONN_PROXY_REFUSED);
    // One request reached the server: nothing answered its 407.
    EXPECT_EQ(recorded_requests(services->good).size(), 1u);
    ASSERT_NE(cfg->proxy.auth_line, nullptr);
    EXPECT_EQ(std::string((char*)cfg->proxy.auth_line->data, cfg->proxy.auth_line->len), text);
    EXPECT_EQ(cfg->proxy.scheme, (u32)PROXY_AUTH_BASIC);
}

TEST_F(HttpConnTls, RejectedCertificatesEndTheQueryWithTheirVerdict) {
    struct Case {
        const char* name;
        TestService* service;
        const char* host;
        const char* domain;
        u32 code;
    } cases[] = {
        {"self-signed", &services->self_signed, "localhost", nullptr, 30018},
        {"wrong host", &services->wrong_host, "localhost", nullptr, 30050},
        {"domain name in place of the host", &services->good, "localhost", "other.test", 30050},
        {"domain name that fits", &services->wrong_host, "localhost", "other.test", 0},
    };
    for (const Case& k : cases) {
        for (int via_proxy = 0; via_proxy < 2; via_proxy++) {
            SCOPED_TRACE(std::string(k.name) + (via_proxy ? " through the proxy" : " directly"));
            ASSERT_TRUE(k.service->script("/q", R"({"body": "x"})"));
            size_t before = proxy->lines().size();
            server_config* cfg = make_config(k.host, k.service->port(), via_proxy, k.domain);
            EXPECT_EQ(exchange(make_conn(cfg)), k.code);
            // Through the proxy a rejected certificate costs one more tunnel.
            if (via_proxy) {
                EXPECT_EQ(proxy->lines().size() - before, k.code ? 2u : 1u);
            }
        }
    }
}

// A server that ends a TLS connection without a close_notify ends it as a
// plain server does: plain and TLS give the same outcome. An HTTP/1.0
// answer without a length is complete at that end (the POST goes out
// once); a kept-alive connection dropped twice ends with 108.
TEST_F(HttpConnTls, EndWithoutCloseNotifyFollowsThePlainRules) {
    const std::string raw10 = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end";
    struct Case {
        const char* name;
        std::string answers;
        int exchanges;  // the last one's outcome is checked
        u32 code;
        const char* body;
        std::vector<int> connections;
    } cases[] = {
        {"HTTP/1.0 answer ended by the connection",
         "[{\"raw_base64\": \"" + base64_of(raw10) +
             "\", \"keep_alive\": false, \"close_notify\": false}]",
         1,
         0,
         "until the end",
         {1}},
        {"kept-alive connection dropped",
         R"([{"body": "one"}, {"action": "close", "close_notify": false}])",
         2,
         108,
         nullptr,
         {1, 1, 2}},
    };
    const std::string post = "posted once";
    desc.body = refbuf_new((u8*)strdup(post.c_str()), (u32)post.size());
    for (const Case& k : cases) {
        for (int tls = 0; tls < 2; tls++) {
            SCOPED_TRACE(std::string(k.name) + (tls ? " over TLS" : " plain"));
            TestService& service = tls ? services->good : *ServiceFixture::service;
            ASSERT_TRUE(service.reset());
            ASSERT_TRUE(service.script_answers("/q", k.answers));
            server_config* cfg = make_config("localhost", service.port(), false);
            http_conn* c = make_conn(cfg, tls ? (u32)HTTP_CONN_TLS : 0u);
            u32 code = 0;
            for (int i = 0; i < k.exchanges; i++) code = exchange(c);
            EXPECT_EQ(code, k.code);
            if (k.body) {
                EXPECT_EQ(body(), k.body);
            } else {
                EXPECT_EQ(outcome.resp, nullptr);
            }
            EXPECT_EQ(connection_order(recorded_requests(service)), k.connections);
        }
    }
    refbuf_unref(desc.body);
    desc.body = nullptr;
}

// On a kept-alive TLS connection a query goes out at once; one that the
// socket does not take whole is finished from the output (the TLS library
// wants the same bytes again): the server gets every byte, in order, on the
// same connection, and the queries after it go out at once again.
TEST_F(HttpConnTls, KeptAliveQueriesGoOutAtOnceAndALongBodyIsFinishedLater) {
    ASSERT_TRUE(services->good.reset());
    ASSERT_TRUE(services->good.script("/q", R"({"body": "kept"})"));
    server_config* cfg = make_config("localhost", services->good.port(), false);
    http_conn* c = make_conn(cfg);
    ASSERT_EQ(0u, exchange(c));  // the handshake, with the request behind it

    const std::string big = patterned(6u << 20);
    const std::string bodies[] = {"{\"small\":1}", "", big, "{\"after\":2}"};
    for (const std::string& b : bodies) {
        SCOPED_TRACE("a body of " + std::to_string(b.size()) + " bytes");
        desc.body = b.empty() ? nullptr : refbuf_of(b);
        desc.content_type = REQUEST_CONTENT_OCTETS;
        if (b.size() == big.size()) {
            // A small send buffer, so that the socket cannot take it whole.
            int size = 16384;
            ASSERT_EQ(0, setsockopt(bufferevent_getfd(c->bev), SOL_SOCKET, SO_SNDBUF, &size,
                                    sizeof size));
        }
        int calls = outcome.calls;
        ASSERT_EQ(0u, http_conn_send(c, base));
        if (b.size() == big.size()) {
            // The fixture did what it is for: the socket took part of it.
            EXPECT_GT(evbuffer_get_length(bufferevent_get_output(c->bev)), 0u);
        }
        run();
        EXPECT_EQ(outcome.calls, calls + 1);
        EXPECT_EQ(outcome.code, 0u);
        EXPECT_EQ(body(), "kept");
        if (desc.body) {
            EXPECT_EQ(desc.body->refs, 1u);  // every queued byte was sent and given back
            refbuf_unref(desc.body);
        }
        desc.body = nullptr;
    }

    std::vector<recorded_request> seen = recorded_requests(services->good);
    ASSERT_EQ(seen.size(), 5u);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_TRUE(seen[i + 1].body == bodies[i])
            << "request " << i + 1 << ": a body of " << seen[i + 1].body.size() << " bytes";
    }
    EXPECT_EQ(seen[2].method, "GET");
    EXPECT_EQ(connection_order(seen), (std::vector<int>{1, 1, 1, 1, 1}));
}

// The TLS library reads ahead: one read of the socket may take several
// records, of which the socket buffer decrypts one. Answers that come as
// many records in one burst (a long body, an answer written in small
// pieces, small chunks) are read whole, on kept-alive connections, without
// waiting for the socket to become readable again.
TEST_F(HttpConnTls, AnswersOfManyRecordsAreReadWhole) {
    const std::string long_body = patterned(300000);
    const std::string short_body = patterned(3000);
    struct Case {
        const char* name;
        std::string answer;
        const std::string* body;
    } cases[] = {
        {"long body", R"({"body": ")" + long_body + R"("})", &long_body},
        {"small pieces", R"({"body": ")" + short_body + R"(", "piece_size": 40})", &short_body},
        {"small chunks",
         R"({"body": ")" + short_body + R"(", "framing": "chunked", "chunk_size": 100})",
         &short_body},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(services->good.reset());
        ASSERT_TRUE(services->good.script("/q", k.answer));
        server_config* cfg = make_config("localhost", services->good.port(), false);
        http_conn* c = make_conn(cfg);
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(exchange(c), 0u);
            EXPECT_TRUE(body() == *k.body) << "a body of " << body().size() << " bytes";
        }
        EXPECT_EQ(connection_order(recorded_requests(services->good)),
                  (std::vector<int>{1, 1, 1}));
    }
}

// A server that renegotiates before every answer: the client reads each
// answer with its new handshake under way, and its next request (a text
// alone, a small body, a body larger than the socket takes) waits for that
// handshake inside the TLS library. Every answer arrives, on the same
// connection, and the server receives every body whole.
TEST_F(HttpConnTls, RenegotiationBeforeEachAnswerOnAKeptAliveConnection) {
    TlsPeers* peers = TlsPeers::get();
    RenegotiatingServer server;
    ASSERT_TRUE(server.start(peers->file("good"), peers->file("leaf_key")));
    server_config* cfg = make_config("localhost", server.port(), false);
    http_conn* c = make_conn(cfg);
    const size_t sizes[] = {0, 0, 100, 3u << 20, 0};
    for (size_t size : sizes) {
        SCOPED_TRACE("a body of " + std::to_string(size) + " bytes");
        desc.body = size ? refbuf_of(patterned(size)) : nullptr;
        desc.content_type = REQUEST_CONTENT_OCTETS;
        EXPECT_EQ(exchange(c), 0u);
        EXPECT_EQ(body(), std::to_string(size) + " bytes");
        if (desc.body) refbuf_unref(desc.body);
        desc.body = nullptr;
    }
    http_conn_close(c);
    EXPECT_EQ(server.bodies(), std::vector<size_t>(std::begin(sizes), std::end(sizes)));
    // The fixture did what it is for: each answer but the last was followed
    // by a completed renegotiation.
    EXPECT_EQ(server.renegotiations(), 4);
}

TEST_F(HttpConnTls, WithoutValidationTheQueryGoesThrough) {
    tls_validation_set(0);
    ASSERT_TRUE(services->self_signed.script("/q", R"({"body": "unchecked"})"));
    server_config* cfg = make_config("localhost", services->self_signed.port(), false);
    ASSERT_EQ(0u, exchange(make_conn(cfg)));
    EXPECT_EQ(body(), "unchecked");
}

}  // namespace
#endif
