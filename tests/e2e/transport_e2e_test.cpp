// Queries through the exported interface to a real server on 127.0.0.1:
// answers, kept-alive reuse, a dropped connection resent, the time budget,
// the refused client identifier, and a server that drops a large upload.
#include <gtest/gtest.h>

#include <string>

#include "engine/client.h"
#include "support/drop_listener.h"
#include "support/library_state.h"
#include "support/service_fixture.h"
#include "tarvex.h"

namespace {

// A client whose own server is the suite's service.
class TransportE2E : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        ASSERT_EQ(0, tarvex_init(&client));
        std::string server = "127.0.0.1:" + std::to_string(service->port());
        ASSERT_EQ(0u, client_fixed_server_set((client_ctx*)client, server.c_str()));
    }
    void TearDown() override { tarvex_uninit(client); }

    // A synchronous JSON query of path: the result, and the single part's
    // text in *part.
    int ask(const char* path, uint32_t timeout_ms, std::string* part = nullptr) {
        return ask_json(client, path, timeout_ms, part);
    }

    tarvex_client* client = nullptr;
};

TEST_F(TransportE2E, QueriesShareOneKeptAliveConnection) {
    ASSERT_TRUE(service->script(
        "/svc",
        R"({"body_json": {"answer": 42}, "encoding": "gzip", "framing": "chunked", "chunk_size": 5})"));
    std::string part;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(0, ask("svc", 5000, &part));
        EXPECT_EQ(part, R"({"answer":42})");
    }
    EXPECT_EQ(distinct_connections(requests_seen()), 1u);
}

TEST_F(TransportE2E, ConnectionDroppedDuringAQueryIsResent) {
    ASSERT_TRUE(service->script_answers(
        "/svc", R"([{"body_json": 1}, {"action": "close"}, {"body_json": 2}])"));
    std::string part;
    ASSERT_EQ(0, ask("svc", 5000, &part));
    ASSERT_EQ(0, ask("svc", 5000, &part));
    EXPECT_EQ(part, "2");
    EXPECT_EQ(distinct_connections(requests_seen()), 2u);
}

TEST_F(TransportE2E, SilenceLongerThanTheBudgetEndsWith110) {
    ASSERT_TRUE(service->script("/slow", R"({"body_json": 1, "delay_ms": 1500})"));
    EXPECT_EQ(110, ask("slow", 300));
}

TEST_F(TransportE2E, RefusedClientIdentifierEndsWith20030) {
    ASSERT_TRUE(service->script(
        "/svc", R"({"status": 403, "body": "Invalid X-Tarvex-ClientID header value."})"));
    EXPECT_EQ(20030, ask("svc", 5000));
    ASSERT_TRUE(service->script(
        "/svc", R"({"status": 403, "body": "Invalid X-Tarvex-ClientID header value.\n"})"));
    EXPECT_EQ(20029, ask("svc", 5000));
}

#if !defined(_WIN32)
// The listener that drops the connection is a posix socket of the test.
// The server reads a little of a large query and closes: the writes fail
// on the I/O loop and the query ends with an error; the process lives on.
TEST(TransportE2EDrop, ServerClosingDuringALargeQueryFailsItWithoutKillingTheProcess) {
    test_library_attach();
    DropListener peer;
    ASSERT_TRUE(peer.start(1024));
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    std::string server = "127.0.0.1:" + std::to_string(peer.port());
    ASSERT_EQ(0u, client_fixed_server_set((client_ctx*)client, server.c_str()));
    std::string big(8 << 20, 'b');
    tarvex_query q = {};
    q.path = "upload";
    q.timeout_ms = 20000;
    q.part_count = 1;
    q.part = big.data();
    q.length = (uint32_t)big.size();
    tarvex_response* out = nullptr;
    int rc = tarvex_ask_bin(client, &q, &out);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_GE(peer.accepted(), 1);
    tarvex_uninit(client);
}
#endif

}  // namespace
