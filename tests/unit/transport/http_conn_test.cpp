// HTTP connections against a real server on 127.0.0.1: exchanges, kept-alive
// reuse, reopening and resending with its limit, the time budget, the end of
// the connection as the end of an answer, proxies, and the status mapping.
#include <gtest/gtest.h>

#include <string>

#include "config/server_config.h"
#include "foundation/base64.h"
#include "transport/http_conn.h"
#include "transport/http_status.h"
#include "transport/response.h"

#if !defined(_WIN32)
#  include <arpa/inet.h>
#  include <errno.h>
#  include <event2/buffer.h>
#  include <event2/bufferevent.h>
#  include <event2/event.h>
#  include <netinet/in.h>
#  include <poll.h>
#  include <sys/socket.h>
#  include <unistd.h>

#  include <algorithm>
#  include <condition_variable>
#  include <mutex>
#  include <set>
#  include <thread>
#  include <vector>

#  include "runtime/event_mailbox.h"
#  include "runtime/runtime.h"
#  include "support/child_process.h"
#  include "support/conn_fixture.h"
#  include "support/drop_listener.h"
#  include "support/eventually.h"
#  include "support/library_state.h"
#  include "support/nginx_peer.h"

namespace {

refbuf* refbuf_of(const std::string& bytes) {
    u8* data = (u8*)malloc(bytes.size() ? bytes.size() : 1);
    memcpy(data, bytes.data(), bytes.size());
    return refbuf_new(data, (u32)bytes.size());
}

// Connections to the suite's service, named by its address.
class HttpConnTest : public ConnFixture {
protected:
    void SetUp() override {
        ConnFixture::SetUp();
        config = make_config("127.0.0.1", service->port());
        ASSERT_NE(config, nullptr);
    }

    using ConnFixture::make_conn;
    http_conn* make_conn(u32 flags = 0) { return make_conn(config, flags); }

    server_config* config = nullptr;
};

TEST_F(HttpConnTest, AnswerArrivesAndTheKeptAliveConnectionIsReused) {
    ASSERT_TRUE(
        service->script("/q", R"({"body_json": {"a": 1}, "headers": {"X-Processing-Time": "7"}})"));
    http_conn* c = make_conn();
    std::string big(300000, 'b');
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)('a' + i % 26);
    desc.body = refbuf_of(big);
    desc.content_type = REQUEST_CONTENT_OCTETS;

    ASSERT_EQ(0u, exchange(c));
    ASSERT_NE(outcome.resp, nullptr);
    EXPECT_EQ(0u, outcome.resp->status);
    EXPECT_EQ(body(), R"({"a":1})");
    EXPECT_EQ(outcome.resp->body_kind, (u32)TARVEX_BODY_JSON);
    EXPECT_EQ(outcome.resp->processing_ms, 7u);
    EXPECT_TRUE(c->flags & HTTP_CONN_COMPLETE);
    // The text and the body went out by reference and were given back.
    EXPECT_EQ(desc.body->refs, 1u);

    refbuf_unref(desc.body);
    desc.body = nullptr;
    ASSERT_EQ(0u, exchange(c));

    std::vector<recorded_request> seen = requests_seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_TRUE(seen[0].body == big) << "a body of " << seen[0].body.size() << " bytes";
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].target, "/q");
    EXPECT_EQ(connection_order(seen), (std::vector<int>{1, 1}));
}

// On a kept-alive connection the request goes out at once on the socket;
// a body larger than the socket takes in one write is finished by the
// socket buffer: the server gets every byte, in order, on the same
// connection, and a small query after it goes out at once again.
TEST_F(HttpConnTest, KeptAliveRequestsGoOutAtOnceAndALongBodyIsFinishedLater) {
    ASSERT_TRUE(service->script("/q", R"({"body_json": {"a": 1}})"));
    http_conn* c = make_conn();
    ASSERT_EQ(0u, exchange(c));
    std::string big(24u << 20, 'b');
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)('a' + (i * 7 + i / 4096) % 26);
    desc.body = refbuf_of(big);
    desc.content_type = REQUEST_CONTENT_OCTETS;
    ASSERT_EQ(0u, exchange(c));
    ASSERT_NE(outcome.resp, nullptr);
    EXPECT_EQ(body(), R"({"a":1})");
    EXPECT_EQ(desc.body->refs, 1u);  // every queued byte was sent and given back
    refbuf_unref(desc.body);
    desc.body = refbuf_of("{\"small\":1}");
    ASSERT_EQ(0u, exchange(c));
    EXPECT_EQ(body(), R"({"a":1})");
    refbuf_unref(desc.body);
    desc.body = nullptr;

    std::vector<recorded_request> seen = requests_seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[1].body == big) << "a body of " << seen[1].body.size() << " bytes";
    EXPECT_EQ(seen[2].body, "{\"small\":1}");
    EXPECT_EQ(connection_order(seen), (std::vector<int>{1, 1, 1}));
}

TEST_F(HttpConnTest, ServerDropDuringAnExchangeIsResentOnceOnANewConnection) {
    ASSERT_TRUE(service->script_answers(
        "/q", R"([{"body": "one"}, {"action": "close"}, {"body": "two"}])"));
    http_conn* c = make_conn();
    ASSERT_EQ(0u, exchange(c));
    ASSERT_EQ(0u, exchange(c));
    EXPECT_EQ(body(), "two");
    // The 200 answer ends the run of resends.
    EXPECT_FALSE(c->flags & HTTP_CONN_RESENT);
    EXPECT_EQ(c->resend_count, 0u);
    EXPECT_EQ(connection_order(requests_seen()), (std::vector<int>{1, 1, 2}));
}

TEST_F(HttpConnTest, SecondFailureBeforeAnAnswerEndsTheExchange) {
    struct Case {
        const char* action;
        u32 code;
        u32 flag;
    } cases[] = {
        {"close", 108, HTTP_CONN_FAILED},  // end of file twice
        {"reset", 104, HTTP_CONN_RESET},   // an error after connect twice
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.action);
        ASSERT_TRUE(service->reset());
        ASSERT_TRUE(service->script("/q", std::string("{\"action\": \"") + k.action + "\"}"));
        http_conn* c = make_conn();
        EXPECT_EQ(k.code, exchange(c));
        EXPECT_EQ(outcome.resp, nullptr);
        EXPECT_TRUE(c->flags & k.flag);
        EXPECT_EQ(connection_order(requests_seen()), (std::vector<int>{1, 2}));
    }
}

// Three reopenings in a row without a 200 answer; the owner pools the
// connection between exchanges, which clears its resent flag.
TEST_F(HttpConnTest, FourthReopeningWithoutA200IsRefused) {
    struct Case {
        const char* third_answer;
        u32 fourth_code;
    } cases[] = {
        {R"({"status": 404})", 108},   // the fourth drop is refused
        {R"({"body": "ok"})", 20011},  // a 200 reset the count: resent and answered
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.third_answer);
        ASSERT_TRUE(service->reset());
        std::string drop = R"({"action": "close"})";
        std::string answers = "[" + drop + R"(, {"status": 404}, )" + drop +
                              R"(, {"status": 404}, )" + drop + ", " + k.third_answer + ", " +
                              drop + R"(, {"status": 404}])";
        ASSERT_TRUE(service->script_answers("/q", answers));
        http_conn* c = make_conn();
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(i == 2 && k.fourth_code == 20011 ? 0u : 20011u, exchange(c))
                << "exchange " << i;
            c->flags &= ~(u32)HTTP_CONN_RESENT;
        }
        EXPECT_EQ(k.fourth_code, exchange(c));
        if (k.fourth_code == 108) {
            EXPECT_TRUE(c->flags & HTTP_CONN_FAILED) << "a refused connection is never pooled";
            EXPECT_EQ(requests_seen().size(), 7u);
        } else {
            EXPECT_EQ(requests_seen().size(), 8u);
        }
    }
}

TEST_F(HttpConnTest, TimeBudgetLimitsEachSilenceNotTheWholeExchange) {
    struct Case {
        const char* answer;
        u32 budget_ms;
        u32 code;
    } cases[] = {
        // About 1.2 s in all, never 200 ms without a byte.
        {R"({"body": "0123456789012345678901234567890123456789", "piece_size": 25, "piece_delay_ms": 200})",
         400, 0},
        {R"({"body": "late", "delay_ms": 1200})", 400, 110},
        {R"({"body": "late", "delay_ms": 600})", 0, 0},  // no budget, no time-out
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.answer);
        ASSERT_TRUE(service->script("/q", k.answer));
        desc.time_budget_ms = k.budget_ms;
        http_conn* c = make_conn();
        EXPECT_EQ(k.code, exchange(c));
        if (k.code == 110) {
            EXPECT_TRUE(c->flags & HTTP_CONN_TIMED_OUT);
            EXPECT_EQ(outcome.resp, nullptr);
        }
    }
}

TEST_F(HttpConnTest, EndOfConnectionEndsOnlyAnHttp10AnswerWithoutLength) {
    // HTTP/1.0 without a length: the bytes up to the close are the body.
    std::string raw10 = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end";
    ASSERT_TRUE(service->script("/q", "{\"raw_base64\": \"" + base64_of(raw10) +
                                          "\", \"keep_alive\": false}"));
    http_conn* c = make_conn();
    ASSERT_EQ(0u, exchange(c));
    EXPECT_EQ(body(), "until the end");
    EXPECT_EQ(outcome.resp->body_kind, (u32)TARVEX_BODY_TEXT);

    // HTTP/1.1 without a length: sent once more, then 108.
    ASSERT_TRUE(service->reset());
    ASSERT_TRUE(service->script("/q", R"({"body": "open ended", "framing": "close"})"));
    http_conn* d = make_conn();
    EXPECT_EQ(108u, exchange(d));
    EXPECT_EQ(connection_order(requests_seen()), (std::vector<int>{1, 2}));
}

// The end of the connection ends only an answer that has begun: after an
// HTTP/1.0 answer without a length that kept the connection open (a 204),
// a server that drops the connection before the next answer has the
// request sent again, as after any other kept-alive answer.
TEST_F(HttpConnTest, DropBeforeTheNextAnswerIsResentAfterAnHttp10AnswerWithoutLength) {
    const std::string no_content = "HTTP/1.0 204 No Content\r\nConnection: keep-alive\r\n\r\n";
    ASSERT_TRUE(service->script_answers(
        "/q", "[{\"raw_base64\": \"" + base64_of(no_content) +
                  R"(", "keep_alive": true}, {"action": "close"}, {"body": "after the drop"}])"));
    http_conn* c = make_conn();
    ASSERT_EQ(20014u, exchange(c));
    ASSERT_TRUE(c->flags & HTTP_CONN_CONNECTED) << "the 204 kept the connection";
    ASSERT_EQ(0u, exchange(c));
    EXPECT_EQ(body(), "after the drop");
    EXPECT_EQ(connection_order(requests_seen()), (std::vector<int>{1, 1, 2}));
}

TEST_F(HttpConnTest, IdleConnectionThatTheServerClosesReports108) {
    ASSERT_TRUE(service->script("/q", R"({"body": "x"})"));
    http_conn* c = make_conn();
    ASSERT_EQ(0u, exchange(c));
    c->flags |= HTTP_CONN_IDLE;
    ASSERT_EQ(service->close_idle(), 1);
    run();
    EXPECT_EQ(outcome.calls, 2);
    EXPECT_EQ(outcome.code, 108u);
    EXPECT_EQ(outcome.resp, nullptr);
}

// The owner keeps the connection after its exchange without pooling it: an
// end of the connection then neither sends the answered request again nor
// completes the exchange a second time; the connection is closed and never
// reused, and the next send opens a new one.
TEST_F(HttpConnTest, EndAfterACompleteExchangeSendsNothingAgain) {
    for (bool server_keeps_it : {false, true}) {
        SCOPED_TRACE(server_keeps_it ? "closed later by the server" : "closed with the answer");
        ASSERT_TRUE(service->reset());
        ASSERT_TRUE(service->script(
            "/q", server_keeps_it ? R"({"body": "x"})" : R"({"body": "x", "keep_alive": false})"));
        http_conn* c = make_conn();
        int calls = outcome.calls;
        ASSERT_EQ(0u, exchange(c));
        if (server_keeps_it) {
            ASSERT_EQ(service->close_idle(), 1);
        }
        // The end of the connection reaches it.
        for (int i = 0; i < 2000 && c->bev; i++) {
            event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
            os_sleep_ms(1);
        }
        EXPECT_EQ(outcome.calls, calls + 1) << "one completion per exchange";
        EXPECT_EQ(c->bev, nullptr) << "the connection let its socket go";
        EXPECT_TRUE(c->flags & HTTP_CONN_UNUSABLE);
        EXPECT_EQ(requests_seen().size(), 1u) << "the answered request was not sent again";
        // The next exchange opens a new connection.
        ASSERT_EQ(0u, exchange(c));
        EXPECT_EQ(connection_order(requests_seen()), (std::vector<int>{1, 2}));
    }
}

// Bytes behind a complete answer belong to no request: the answer is
// delivered and the connection retired, whether they came in the answer's
// own read or later.
TEST_F(HttpConnTest, BytesBehindACompleteAnswerLeaveTheAnswerAndRetireTheConnection) {
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\nanswer";
    const std::string junk = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nmore";
    std::string raw64(((answer.size() + junk.size() + 2) / 3) * 4 + 1, '\0');
    const std::string raw = answer + junk;
    raw64.resize(base64_encode(&raw64[0], (const u8*)raw.data(), (u32)raw.size()));
    struct Case {
        const char* name;
        std::string split;  // extra fields of the answer
    } cases[] = {
        {"in the answer's own read", ""},
        {"in a later read",
         ", \"piece_size\": " + std::to_string(answer.size()) + ", \"piece_delay_ms\": 100"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(service->reset());
        ASSERT_TRUE(service->script("/q", "{\"raw_base64\": \"" + raw64 + "\"" + k.split + "}"));
        http_conn* c = make_conn();
        EXPECT_EQ(exchange(c), 0u);
        EXPECT_EQ(body(), "answer");
        // The connection is marked for no reuse (at once, or when the
        // later bytes arrive, which also close it).
        for (int i = 0; i < 2000 && !(c->flags & HTTP_CONN_UNUSABLE); i++) {
            event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
            os_sleep_ms(1);
        }
        EXPECT_TRUE(c->flags & HTTP_CONN_UNUSABLE);
        EXPECT_EQ(requests_seen().size(), 1u);
        http_conn_close(c);
    }
}

TEST_F(HttpConnTest, ConnectionThatCannotBeMadeGives111) {
    // Nothing listens on port 1 of the loopback address.
    config->endpoints[CONFIG_PRIMARY].http_port = 1;
    http_conn* c = make_conn();
    EXPECT_EQ(111u, exchange(c));
    EXPECT_TRUE(c->flags & HTTP_CONN_FAILED);
}

// A connect that the server is slow to take: its accept queue is full, so
// the first SYN is dropped and the next one comes about a second later.
// Meanwhile the connection holds none of the request's bytes in its output
// and the body only by its owner; once the connect is made the text and the
// body go out whole and the answer is read.
TEST_F(HttpConnTest, WhileTheConnectWaitsNothingIsQueuedAndTheRequestFollowsIt) {
    int port = 0;
    int listener = loopback_listen(0, &port);
    ASSERT_GE(listener, 0);
    // A backlog of 0 takes one connection: this one, never accepted, fills it.
    int filler = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)port);
    ASSERT_EQ(0, connect(filler, (sockaddr*)&addr, sizeof addr));

    http_conn* c = make_conn(make_config("127.0.0.1", port), 0);
    const std::string payload = "{\"query\":\"" + std::string(600, 'p') + "\"}";
    desc.body = refbuf_of(payload);
    desc.content_type = REQUEST_CONTENT_JSON;
    ASSERT_EQ(0u, http_conn_send(c, base));
    for (int i = 0; i < 30; i++) {
        event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
        usleep(10000);
    }
    ASSERT_EQ(c->phase, (u32)HTTP_CONN_PHASE_CONNECTING) << "the connect was taken at once";
    EXPECT_EQ(evbuffer_get_length(bufferevent_get_output(c->bev)), 0u);
    EXPECT_EQ(desc.body->refs, 1u);

    std::string seen;
    std::thread server([&] {
        close(accept(listener, nullptr, nullptr));  // the filler
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return;
        int fd = accept(listener, nullptr, nullptr);
        char buf[4096];
        while (seen.find("\r\n\r\n") == std::string::npos ||
               seen.size() < seen.find("\r\n\r\n") + 4 + payload.size()) {
            pollfd q = {fd, POLLIN, 0};
            if (poll(&q, 1, 10000) != 1) break;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            seen.append(buf, (size_t)n);
        }
        static const char answer[] =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}";
        (void)send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
        pollfd q = {fd, POLLIN, 0};
        (void)poll(&q, 1, 5000);  // until the client closes
        close(fd);
    });
    run();
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.code, 0u);
    EXPECT_EQ(body(), R"({"a":1})");
    http_conn_close(c);
    server.join();
    close(filler);
    close(listener);

    EXPECT_EQ(seen.compare(0, 17, "POST /q HTTP/1.1\r"), 0) << seen;
    const std::string tail = "\r\n\r\n" + payload;
    ASSERT_GE(seen.size(), tail.size());
    EXPECT_EQ(seen.substr(seen.size() - tail.size()), tail);
    EXPECT_EQ(desc.body->refs, 1u);
    refbuf_unref(desc.body);
    desc.body = nullptr;
}

TEST_F(HttpConnTest, WithoutACompletionCallbackTheConnectionClosesItself) {
    ASSERT_TRUE(service->script("/q", R"({"body": "x", "delay_ms": 100})"));
    http_conn* c = make_conn();
    c->on_done = nullptr;
    ASSERT_EQ(0u, http_conn_send(c, base));
    // The connection lets go of its socket when the answer is in.
    EXPECT_TRUE(eventually(
        [&] {
            if (!c->bev) return true;
            event_base_loop(base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
            return false;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(c->bev, nullptr);
    EXPECT_EQ(requests_seen().size(), 1u);
}

TEST_F(HttpConnTest, ThroughAProxyTheRequestUsesTheAbsoluteForm) {
    ASSERT_TRUE(service->script("/q", R"({"body": "via"})"));
    // The service speaks to the proxy side; the endpoint's own port is unused.
    set_loopback_proxy(config, service->port());
    config->endpoints[CONFIG_PRIMARY].http_port = 1;
    http_conn* c = make_conn(HTTP_CONN_SECOND_SERVER);
    EXPECT_TRUE(c->flags & HTTP_CONN_VIA_PROXY);
    ASSERT_EQ(0u, exchange(c));
    std::vector<recorded_request> seen = requests_seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "http://127.0.0.1/q");
    std::set<std::string> names;
    for (auto& h : seen[0].headers) names.insert(h.first + ": " + h.second);
    EXPECT_TRUE(names.count("Proxy-Connection: Keep-Alive"));
    EXPECT_TRUE(names.count("X-Tarvex-Fallback: 1"));
}

// TLS through a proxy starts with a CONNECT for the endpoint's HTTPS port;
// its answer decides: an error status completes with its mapping, a 200
// starts TLS in the tunnel (no TLS object can be made here: 12).
TEST_F(HttpConnTest, TlsThroughAProxyAsksForATunnelFirst) {
    struct Case {
        const char* answer;
        u32 code;
        bool response;
    } cases[] = {
        {R"({"status": 502})", 20013, true},
        // The handshake then goes into the tunnel, where this service does
        // not answer it: the budget runs out, and the connection is never
        // reused.
        {R"({"status": 200, "body": ""})", 110, false},
    };
    desc.time_budget_ms = 1000;
    set_loopback_proxy(config, service->port());
    config->endpoints[CONFIG_PRIMARY].https_port = 8443;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.answer);
        ASSERT_TRUE(service->reset());
        ASSERT_TRUE(service->set_default(k.answer));
        http_conn* c = make_conn(HTTP_CONN_TLS);
        EXPECT_EQ(k.code, exchange(c));
        EXPECT_EQ(outcome.resp != nullptr, k.response);
        EXPECT_EQ((c->flags & HTTP_CONN_UNUSABLE) != 0, !k.response);
        if (outcome.resp) {
            EXPECT_EQ(outcome.resp->status, k.code);
        }
        std::vector<recorded_request> seen = requests_seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "CONNECT");
        EXPECT_EQ(seen[0].target, "127.0.0.1:8443");
    }
}

// Without a proxy, and through one that offers only a scheme the library
// does not have (Digest) in a 407 that keeps the connection or closes it
// (the answer would go on a new socket): no answer can be made, and the 407
// completes with its response.
TEST_F(HttpConnTest, UnanswerableProxyAuthenticationEndsWith20031) {
    struct Case {
        bool via_proxy;
        bool closes;
    } cases[] = {{false, false}, {true, false}, {true, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.via_proxy ? "through the proxy" : "directly") +
                     (k.closes ? ", the 407 closes" : ""));
        ASSERT_TRUE(service->reset());
        std::string answer =
            std::string(
                R"({"status": 407, "headers": {"Proxy-Authenticate": "Digest realm=\"x\""}, )") +
            "\"keep_alive\": " + (k.closes ? "false" : "true") + "}";
        ASSERT_TRUE(service->script("/q", answer));
        if (k.via_proxy) set_loopback_proxy(config, service->port());
        http_conn* c = make_conn();
        EXPECT_EQ(20031u, exchange(c));
        ASSERT_NE(outcome.resp, nullptr);
        EXPECT_EQ(outcome.resp->status, 20031u);
        EXPECT_TRUE(c->flags & HTTP_CONN_PROXY_REFUSED);
        EXPECT_EQ(c->phase, (u32)HTTP_CONN_PHASE_NONE);
        // A closing 407 reopened the connection for its answer: the
        // connection is dead when that answer cannot be made.
        EXPECT_EQ(c->resend_count, k.closes ? 1u : 0u);
        EXPECT_EQ((c->flags & HTTP_CONN_FAILED) != 0, k.closes);
        EXPECT_EQ(requests_seen().size(), 1u);
    }
}

TEST_F(HttpConnTest, InvalidClientIdentifierIsRecognisedAfterDecoding) {
    ASSERT_TRUE(service->script(
        "/q",
        R"({"status": 403, "body": "Invalid X-Tarvex-ClientID header value.", "encoding": "gzip"})"));
    http_conn* c = make_conn();
    EXPECT_EQ(20030u, exchange(c));
    ASSERT_NE(outcome.resp, nullptr);
    EXPECT_EQ(outcome.resp->status, 20030u);
    EXPECT_EQ(outcome.resp->body, nullptr);
}

// nginx: gzip-encoded chunked answers over one kept-alive connection, and
// answers that trickle in within the budget or stall beyond it.
TEST_F(HttpConnTest, RealServerGzipChunkedKeepAliveAndTrickle) {
    NginxPeer nginx;
    std::string json = "{\"from\":\"nginx\",\"pad\":\"" + std::string(3000, 'p') + "\"}";
    ASSERT_TRUE(nginx.start("location = /json { default_type application/json; return 200 '" +
                            json +
                            "'; }\n"
                            "location = /trickle { default_type text/plain; echo a; echo_flush; "
                            "echo_sleep 0.2; echo b; echo_flush; echo_sleep 0.2; echo c; }\n"
                            "location = /stall { default_type text/plain; echo a; echo_flush; "
                            "echo_sleep 1.5; echo b; }\n"));
    config->endpoints[CONFIG_PRIMARY].http_port = (u16)nginx.port();
    http_conn* c = make_conn();
    desc.path = (char*)"/json";
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(0u, exchange(c));
        EXPECT_EQ(body(), json);
        EXPECT_EQ(outcome.resp->body_kind, (u32)TARVEX_BODY_JSON);
    }
    desc.path = (char*)"/trickle";
    desc.time_budget_ms = 350;
    ASSERT_EQ(0u, exchange(c));
    EXPECT_EQ(body(), "a\nb\nc\n");

    // All three on one connection: the log names one connection number.
    // nginx logs a request once it has finished with it, which may be just
    // after the client has the answer.
    std::string log;
    eventually(
        [&] {
            log = nginx.access_log();
            return std::count(log.begin(), log.end(), '\n') >= 3;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(10));
    std::set<std::string> connections;
    size_t at = 0;
    int lines = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        connections.insert(log.substr(at, log.find(' ', at) - at));
        lines++;
        at = end + 1;
    }
    EXPECT_EQ(lines, 3) << log;
    EXPECT_NE(log.find(" gzip GET /json "), std::string::npos) << log;
    EXPECT_EQ(connections.size(), 1u) << log;

    desc.path = (char*)"/stall";
    EXPECT_EQ(110u, exchange(c));
}

// ---------------------------------------------------------------- SIGPIPE

struct PipeRun {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    u32 code = 0;
    u32 send_rc = 0;
    http_conn* conn = nullptr;
};

void pipe_done(http_conn* conn, u32 code, response* resp) {
    PipeRun* r = (PipeRun*)conn->context;
    response_free(resp);
    http_conn_free(conn);
    std::lock_guard<std::mutex> g(r->m);
    r->code = code;
    r->done = true;
    r->cv.notify_all();
}

void pipe_start(evutil_socket_t, short, void* arg) {
    PipeRun* r = (PipeRun*)arg;
    u32 rc = http_conn_send(r->conn, io_loop_base);
    if (rc != 0) {
        http_conn_free(r->conn);
        std::lock_guard<std::mutex> g(r->m);
        r->send_rc = rc;
        r->done = true;
        r->cv.notify_all();
    }
}

struct RawWrite {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int err = 0;
};

void raw_write_on_loop(evutil_socket_t, short, void* arg) {
    RawWrite* w = (RawWrite*)arg;
    int err = write_to_closed_socket();
    std::lock_guard<std::mutex> g(w->m);
    w->err = err;
    w->done = true;
    w->cv.notify_all();
}

// The event library writes to sockets with plain write() and writev(),
// which raise SIGPIPE on a broken connection: the I/O loop's thread must
// turn that into an error for the write alone.
TEST(HttpConnSigpipe, BrokenConnectionWriteOnTheIoLoopFailsWithoutASignal) {
    test_library_attach();
    ASSERT_EQ(0u, runtime_acquire());
    RawWrite w;
    event* ev = event_new(io_loop_base, -1, 0, raw_write_on_loop, &w);
    ASSERT_EQ(0u, mailbox_post_activate(ev, 0));
    {
        std::unique_lock<std::mutex> g(w.m);
        ASSERT_TRUE(w.cv.wait_for(g, std::chrono::seconds(60), [&] { return w.done; }));
    }
    EXPECT_EQ(w.err, EPIPE);
    mailbox_post_free(ev);
    runtime_release();
}

// The I/O loop writes a large body to a server that stops reading and
// closes: the writes fail, the exchange ends with an error and the process
// lives on.
TEST(HttpConnSigpipe, WriteToAClosedConnectionOnTheIoLoopDoesNotKillTheProcess) {
    test_library_attach();
    DropListener peer;
    ASSERT_TRUE(peer.start(512));
    ASSERT_EQ(0u, runtime_acquire());

    server_config* config = server_config_new();
    endpoint ep = loopback_endpoint("127.0.0.1", peer.port());
    ASSERT_EQ(0u, server_config_set_primary(config, &ep));
    request_desc desc;
    memset(&desc, 0, sizeof desc);
    desc.path = (char*)"big";
    desc.body = refbuf_of(std::string(16 << 20, 'z'));
    desc.time_budget_ms = 20000;

    PipeRun run;
    ASSERT_EQ(0u, http_conn_new(&run.conn));
    http_conn_init(run.conn, &config->endpoints[CONFIG_PRIMARY], config, 0);
    run.conn->request = &desc;
    run.conn->on_done = pipe_done;
    run.conn->context = &run;

    event* start = event_new(io_loop_base, -1, 0, pipe_start, &run);
    ASSERT_EQ(0u, mailbox_post_activate(start, 0));
    {
        std::unique_lock<std::mutex> g(run.m);
        ASSERT_TRUE(run.cv.wait_for(g, std::chrono::seconds(60), [&] { return run.done; }));
    }
    EXPECT_EQ(run.send_rc, 0u);
    EXPECT_NE(run.code, 0u);
    EXPECT_GE(peer.accepted(), 1);
    mailbox_post_free(start);
    runtime_release();
    refbuf_unref(desc.body);
    server_config_unref(config);
}

}  // namespace
#endif

namespace {

// ---------------------------------------------------------------- status mapping

struct StatusCase {
    const char* head;  // status line and headers, without the empty line
    std::string body;
    u32 code;
};

TEST(HttpConnStatus, StatusMapping) {
    server_config* config = server_config_new();
    ASSERT_NE(config, nullptr);
    const std::string invalid = HTTP_INVALID_CLIENT_ID_BODY;
    const StatusCase cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json", "{}", 0},
        {"HTTP/1.1 302 Found", "", 20014},
        {"HTTP/1.1 204 No Content", "", 20014},
        {"HTTP/1.1 999 Odd", "", 22},
        {"HTTP/1.1 600 Odd", "", 22},
        {"HTTP/1.1 451 Unavailable", "", 20012},
        {"HTTP/1.1 400 Bad Request", "", 20012},
        {"HTTP/1.1 404 Not Found", "", 20011},
        {"HTTP/1.1 407 Proxy Authentication Required", "", 20031},
        {"HTTP/1.1 500 Internal Server Error", "", 20013},
        {"HTTP/1.1 599 Odd", "", 20013},
        {"HTTP/1.1 403 Forbidden", invalid, 20030},
        {"HTTP/1.1 403 Forbidden", invalid + "\n", 20029},
        {"HTTP/1.1 403 Forbidden", invalid.substr(1), 20029},
        {"HTTP/1.1 403 Forbidden", "", 20029},
    };
    for (const StatusCase& k : cases) {
        SCOPED_TRACE(k.head);
        http_conn* c = nullptr;
        ASSERT_EQ(0u, http_conn_new(&c));
        http_conn_init(c, &config->endpoints[CONFIG_PRIMARY], config, 0);
        c->resend_count = 2;
        c->flags |= HTTP_CONN_RESENT;
        std::string text = std::string(k.head) +
                           "\r\nContent-Length: " + std::to_string(k.body.size()) + "\r\n\r\n" +
                           k.body;
        if (std::string(k.head).find(" 204 ") != std::string::npos)
            text = std::string(k.head) + "\r\n\r\n";
        ASSERT_EQ(
            1, response_reader_feed(&c->reader, (const u8*)text.data(), (u32)text.size(), nullptr));
        response* resp = nullptr;
        EXPECT_EQ(k.code, http_conn_status_map(c, &resp));
        ASSERT_NE(resp, nullptr);
        EXPECT_EQ(resp->status, k.code);
        if (k.code == 0) {
            EXPECT_EQ(std::string((char*)resp->body, resp->body_length), k.body);
            EXPECT_EQ(resp->body_kind, (u32)TARVEX_BODY_JSON);
            EXPECT_EQ(c->resend_count, 0u);
            EXPECT_FALSE(c->flags & HTTP_CONN_RESENT);
        } else {
            EXPECT_EQ(resp->body, nullptr);
            EXPECT_EQ(c->resend_count, 2u);
        }
        response_free(resp);
        http_conn_free(c);
    }
    server_config_unref(config);
}

}  // namespace
