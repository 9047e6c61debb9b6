// Faults at every byte under TLS: the server's side of a TLS connection (its
// handshake flights, then the answer inside TLS) cut after every byte, made
// directly and inside a CONNECT tunnel, and the proxy's answer to the
// CONNECT cut after every byte. Each exchange ends in exactly one completion
// with a defined result, and the request reaches the server at most twice
// (once more after a drop) and once when the exchange succeeds.
#if !defined(_WIN32)
#  include <gtest/gtest.h>
#  include <jansson.h>

#  include <map>
#  include <string>
#  include <vector>

#  include "support/cut_peer.h"
#  include "support/test_service.h"
#  include "tls/tls_session_cache.h"
#  include "tls_peer_fixture.h"
#  include "transport/http_conn.h"

namespace {

// How many requests of each path the service received.
std::map<std::string, int> paths_seen(TestService& service) {
    std::map<std::string, int> out;
    json_t* root = json_loads(service.requests().c_str(), 0, nullptr);
    json_t* list = json_object_get(root, "requests");
    for (size_t i = 0; i < json_array_size(list); i++) {
        const char* t = json_string_value(json_object_get(json_array_get(list, i), "target"));
        std::string target = t ? t : "";
        size_t slash = target.rfind('/');
        out[slash == std::string::npos ? target : target.substr(slash)]++;
    }
    json_decref(root);
    return out;
}

bool defined_failure(u32 code) {
    return code == 104 || code == 108 || code == 110 || code == 111 || code == 20017 ||
           (code >= 30002 && code <= 30054) || code == 130;
}

class TlsByteFaults : public ::testing::Test {
protected:
    static TestService* service;

    static void SetUpTestSuite() {
        TlsPeers* peers = TlsPeers::get();
        ASSERT_NE(peers, nullptr);
        service = new TestService;
        ASSERT_TRUE(service->start(test_service_script(), {"--tls-cert", peers->file("good"),
                                                           "--tls-key", peers->file("leaf_key")}));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        tls_settings_reset();
        // Every connection makes a full handshake, so that the bytes of the
        // server's side are the same for every cut.
        ASSERT_EQ(0u, tls_session_cache_enable(0));
        ASSERT_TRUE(service->reset());
        ASSERT_TRUE(service->set_default(R"({"body": "through tls"})"));
    }
    void TearDown() override { tls_settings_reset(); }

    // The series over every cut from 0 (or the CONNECT answer's length) to
    // beyond the length of a whole exchange. ThreadSanitizer makes each
    // handshake several times slower: there every other cut is made, which
    // still meets every record of the handshake.
    void check_series(CutSeries& s, size_t whole_at_least) {
        s.first = s.mode == CutPeer::CONNECT_THEN_RELAY ? s.reply.size() : 0;
#  if defined(__SANITIZE_THREAD__)
        s.stride = 2;
#  endif
        std::vector<CutRun> runs = run_cut_series(s);
        ASSERT_EQ(runs.size(),
                  (s.last - s.first) / s.stride + 1 + ((s.last - s.first) % s.stride != 0));
        std::map<std::string, int> seen = paths_seen(*service);
        size_t succeeded = 0, first_success = 0;
        for (const CutRun& r : runs) {
            SCOPED_TRACE("cut after " + std::to_string(r.cut));
            EXPECT_EQ(r.send_rc, 0u);
            EXPECT_EQ(r.calls, 1) << "exactly one completion";
            int sent = seen["/c" + std::to_string(r.cut)];
            if (r.code == 0) {
                if (succeeded++ == 0) first_success = r.cut;
                EXPECT_EQ(r.body, "through tls");
                // The server's signature varies by a few bytes in length, so
                // near the end of the exchange a first connection may be cut
                // where its resend is not. Well behind it, one request.
                EXPECT_LE(sent, 2);
                if (r.cut > first_success + 256) {
                    EXPECT_EQ(sent, 1) << "a complete answer is never followed by a resend";
                }
            } else {
                EXPECT_TRUE(defined_failure(r.code)) << "code " << r.code;
                EXPECT_FALSE(r.has_response);
                EXPECT_LE(sent, 2) << "one resend after a drop, no more";
            }
            if (::testing::Test::HasFailure()) return;
        }
        // The cuts behind the whole exchange let it through.
        EXPECT_GE(succeeded, 1u);
        EXPECT_EQ(runs.back().code, 0u);
        EXPECT_GT(s.last, whole_at_least);
    }
};

TestService* TlsByteFaults::service = nullptr;

// Direct TLS: the cut runs over the handshake and then the answer.
TEST_F(TlsByteFaults, ServerSideCutAfterEveryByte) {
    CutSeries s;
    s.mode = CutPeer::RELAY;
    s.upstream = service->port();
    s.host = "localhost";
    s.conn_flags = HTTP_CONN_TLS;
    s.last = 2600;  // the handshake and the answer are shorter than this
    check_series(s, 1000);
}

// Through a proxy: the CONNECT answer cut after every byte; a whole one
// lets the tunnel and the query through.
TEST_F(TlsByteFaults, ConnectAnswerCutAfterEveryByte) {
    CutSeries s;
    s.mode = CutPeer::CONNECT_THEN_RELAY;
    s.reply = "HTTP/1.1 200 Connection established\r\nVia: 1.1 cut-proxy\r\n\r\n";
    s.upstream = service->port();
    s.host = "localhost";
    s.server_port = service->port();
    s.peer_is_proxy = true;
    s.conn_flags = HTTP_CONN_TLS;
    s.last = s.reply.size();
    s.first = 0;
    s.last = s.reply.size() - 1;
    std::vector<CutRun> runs = run_cut_series(s);
    ASSERT_EQ(runs.size(), s.reply.size());
    std::map<std::string, int> seen = paths_seen(*service);
    for (const CutRun& r : runs) {
        SCOPED_TRACE("cut after " + std::to_string(r.cut));
        EXPECT_EQ(r.calls, 1);
        EXPECT_TRUE(r.code == 108 || r.code == 104) << "code " << r.code;
        EXPECT_EQ(seen["/c" + std::to_string(r.cut)], 0) << "nothing reached the server";
        if (::testing::Test::HasFailure()) return;
    }
}

// Through a proxy that accepted the CONNECT: the tunnel's bytes from the
// server (the handshake inside the tunnel, then the answer) cut after every
// byte; behind the whole exchange the query goes through.
TEST_F(TlsByteFaults, TunnelCutAfterEveryByte) {
    CutSeries s;
    s.mode = CutPeer::CONNECT_THEN_RELAY;
    s.reply = "HTTP/1.1 200 Connection established\r\n\r\n";
    s.upstream = service->port();
    s.host = "localhost";
    s.server_port = service->port();
    s.peer_is_proxy = true;
    s.conn_flags = HTTP_CONN_TLS;
    s.last = s.reply.size() + 2600;
    check_series(s, s.reply.size() + 1000);
}

}  // namespace
#endif
