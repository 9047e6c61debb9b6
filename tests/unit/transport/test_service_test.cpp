// The scriptable test service that end-to-end tests drive: a scripted answer
// arrives as scripted and the request is recorded as sent.
#if !defined(_WIN32)
#  include <gtest/gtest.h>
#  include <jansson.h>
#  include <openssl/err.h>
#  include <openssl/ssl.h>

#  include <string.h>
#  include <zlib.h>

#  include <string>
#  include <thread>

#  include "support/eventually.h"
#  include "support/loopback_cert.h"
#  include "support/scratch_dir.h"
#  include "support/test_service.h"

static std::string body_of_reply(const std::string& reply) {
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

// One request over TLS to 127.0.0.1:port, trusting only the certificate
// in ca_file; the whole reply, or "" when the handshake fails.
static std::string tls_exchange(int port, const std::string& ca_file, const std::string& request) {
    std::string reply;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    BIO* bio = BIO_new_ssl_connect(ctx);
    std::string target = "127.0.0.1:" + std::to_string(port);
    BIO_set_conn_hostname(bio, target.c_str());
    if (BIO_do_connect(bio) == 1 && BIO_do_handshake(bio) == 1) {
        BIO_write(bio, request.data(), (int)request.size());
        char buf[4096];
        int n;
        while ((n = BIO_read(bio, buf, sizeof buf)) > 0) reply.append(buf, (size_t)n);
    }
    BIO_free_all(bio);
    SSL_CTX_free(ctx);
    ERR_clear_error();
    return reply;
}

TEST(TestServiceTls, AnswersOverTlsWithTheGivenCertificate) {
    ScratchDir dir;
    std::string cert = dir.path("cert.pem"), key = dir.path("key.pem");
    ASSERT_TRUE(make_loopback_cert(cert, key));
    TestService service;
    ASSERT_TRUE(service.start(test_service_script(), {"--tls-cert", cert, "--tls-key", key}));
    ASSERT_TRUE(service.script("/t", R"({"body": "secret"})"));
    std::string reply =
        tls_exchange(service.port(), cert, "GET /t HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.find("HTTP/1.1 200 OK\r\n"), 0u) << reply;
    EXPECT_EQ(body_of_reply(reply), "secret");
    EXPECT_NE(service.requests().find("\"tls\": true"), std::string::npos);
}

class TestServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.start(test_service_script())) << "the test service did not start";
    }
    TestService service_;
};

TEST_F(TestServiceTest, ScriptedAnswersInTurnAndRecordedRequests) {
    ASSERT_TRUE(service_.script_answers("/q", R"([{"status": 503, "body": "busy"},
                  {"status": 201, "headers": [["X-Tag", "t1"]], "body_json": {"a": 1}, "keep_alive": false}])"));
    std::string first =
        loopback_exchange(service_.port(),
                          "POST /q?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
                          "GET /q HTTP/1.1\r\nHost: h\r\n\r\n",
                          5000);
    // Both answers on the one connection, the second closing it.
    EXPECT_EQ(first.find("HTTP/1.1 503 Service Unavailable\r\n"), 0u) << first;
    EXPECT_NE(first.find("Content-Length: 4\r\n"), std::string::npos);
    size_t second = first.find("HTTP/1.1 201 Created\r\n");
    ASSERT_NE(second, std::string::npos) << first;
    std::string tail = first.substr(second);
    EXPECT_NE(tail.find("X-Tag: t1\r\n"), std::string::npos);
    EXPECT_NE(tail.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(tail.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(tail.substr(tail.size() - 7), "{\"a\":1}");

    // Unscripted paths get the default answer.
    std::string other = loopback_exchange(service_.port(),
                                          "GET /other HTTP/1.1\r\nConnection: close\r\n\r\n", 5000);
    EXPECT_EQ(other.find("HTTP/1.1 404 "), 0u) << other;

    json_error_t error;
    json_t* root = json_loads(service_.requests().c_str(), 0, &error);
    ASSERT_NE(root, nullptr) << error.text;
    json_t* list = json_object_get(root, "requests");
    ASSERT_EQ(json_array_size(list), 3u);
    json_t* r0 = json_array_get(list, 0);
    EXPECT_STREQ(json_string_value(json_object_get(r0, "request_line")), "POST /q?x=1 HTTP/1.1");
    EXPECT_STREQ(json_string_value(json_object_get(r0, "body_base64")), "aGVsbG8=");
    json_t* h = json_array_get(json_object_get(r0, "headers"), 0);
    EXPECT_STREQ(json_string_value(json_array_get(h, 0)), "Host");
    EXPECT_STREQ(json_string_value(json_array_get(h, 1)), "h");
    json_t* r1 = json_array_get(list, 1);
    json_t* r2 = json_array_get(list, 2);
    EXPECT_EQ(json_integer_value(json_object_get(r0, "connection")),
              json_integer_value(json_object_get(r1, "connection")));
    EXPECT_EQ(json_integer_value(json_object_get(r1, "index")), 2);
    EXPECT_NE(json_integer_value(json_object_get(r2, "connection")),
              json_integer_value(json_object_get(r1, "connection")));
    json_decref(root);

    ASSERT_TRUE(service_.reset());
    EXPECT_EQ(service_.requests(), "{\"requests\": []}");
}

static std::string gunzip(const std::string& data) {
    z_stream z = {};
    std::string out(4096, '\0');
    if (inflateInit2(&z, 31) != Z_OK) return "";
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "";
}

TEST_F(TestServiceTest, AnswerShapes) {
    struct Case {
        const char* answer;
        std::string body;  // as sent, or after gunzip for gzip answers
        const char* header;
    } cases[] = {
        {R"({"body": "abcdefg", "framing": "chunked", "chunk_size": 3, "piece_size": 4, "piece_delay_ms": 1})",
         "3\r\nabc\r\n3\r\ndef\r\n1\r\ng\r\n0\r\n\r\n", "Transfer-Encoding: chunked\r\n"},
        {R"({"body": "to the end", "framing": "close"})", "to the end", "Connection: close\r\n"},
        {R"({"body_base64": "AAEC", "delay_ms": 20})", std::string("\x00\x01\x02", 3),
         "Content-Length: 3\r\n"},
        {R"({"body": "zipped", "encoding": "gzip"})", "zipped", "Content-Encoding: gzip\r\n"},
        {R"({"raw_base64": "SFRUUC8xLjEgMjAwIE9LDQoNCg=="})", "", "HTTP/1.1 200 OK\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ASSERT_TRUE(service_.script("/s", c.answer));
        std::string reply = loopback_exchange(service_.port(),
                                              "GET /s HTTP/1.1\r\nConnection: close\r\n\r\n", 5000);
        EXPECT_NE(reply.find(c.header), std::string::npos) << reply;
        bool gzipped = strstr(c.answer, "gzip") != nullptr;
        EXPECT_EQ(gzipped ? gunzip(body_of_reply(reply)) : body_of_reply(reply), c.body);
    }
    // Cut after 12 bytes, and closed without an answer.
    ASSERT_TRUE(service_.script("/cut", R"({"body": "0123456789", "close_after_bytes": 12})"));
    EXPECT_EQ(loopback_exchange(service_.port(), "GET /cut HTTP/1.1\r\n\r\n", 5000),
              "HTTP/1.1 200");
    ASSERT_TRUE(service_.script("/shut", R"({"action": "close"})"));
    EXPECT_EQ(loopback_exchange(service_.port(), "GET /shut HTTP/1.1\r\n\r\n", 5000), "");
}

TEST_F(TestServiceTest, CloseIdleEndsKeptAliveConnections) {
    ASSERT_TRUE(service_.set_default(R"({"status": 200, "body": "kept"})"));
    std::string reply;
    // The client keeps reading until the service closes the connection.
    std::thread client(
        [&] { reply = loopback_exchange(service_.port(), "GET /k HTTP/1.1\r\n\r\n", 20000); });
    int closed = 0;
    eventually(
        [&] {
            closed = service_.close_idle();
            return closed != 0;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(10));
    client.join();
    EXPECT_EQ(closed, 1);
    EXPECT_NE(reply.find("Connection: keep-alive\r\n"), std::string::npos) << reply;
    EXPECT_EQ(body_of_reply(reply), "kept");
}

TEST_F(TestServiceTest, ControlRefusesBadScripts) {
    EXPECT_EQ(service_.control("POST", "/script", "{\"answers\": [{}]}"), 400);
    EXPECT_EQ(service_.control("POST", "/script", "{\"path\": \"/x\", \"answers\": []}"), 400);
    EXPECT_EQ(service_.control("POST", "/script", "not json"), 400);
    EXPECT_EQ(service_.control("GET", "/nothing", ""), 404);
}
#endif
