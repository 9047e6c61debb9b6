// A Kerberos step whose KDC does not answer: the security package waits
// for it on its worker, off the connection's loop, so an unrelated query
// on the same loop completes meanwhile, and the waiting exchange ends with
// its own time budget (110), its late token dropped. The proxy is the test
// service offering "Kerberos"; the realm's KDC is a UDP socket of the
// test that takes the package's requests and answers none.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <arpa/inet.h>
#  include <event2/event.h>
#  include <netinet/in.h>
#  include <stdlib.h>
#  include <string.h>
#  include <sys/socket.h>
#  include <unistd.h>

#  include <atomic>
#  include <string>
#  include <vector>

#  include "config/server_config.h"
#  include "foundation/event_base_factory.h"
#  include "support/conn_outcome.h"
#  include "support/eventually.h"
#  include "support/library_state.h"
#  include "support/scratch_dir.h"
#  include "support/test_service.h"
#  include "tarvex.h"
#  include "transport/http_conn.h"
#  include "transport/response.h"

namespace {

// A KDC that takes requests and never answers, until closed (its port then
// refuses the package's next try at once).
struct DeafKdc {
    int fd = -1;
    int port = 0;
    bool start() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || getsockname(fd, (sockaddr*)&a, &n) != 0)
            return false;
        port = ntohs(a.sin_port);
        return true;
    }
    // Ends the wait of every request it holds.
    void stop() {
        if (fd < 0) return;
        close(fd);
        fd = -1;
    }
    ~DeafKdc() { stop(); }
};

struct Done {
    std::atomic<int> calls{0};
    std::atomic<u32> code{0};
    std::atomic<int> order{0};
};
std::atomic<int> g_order{0};

void record_done(http_conn* conn, u32 code, tarvex_response* resp) {
    Done* d = (Done*)conn->context;
    d->code = code;
    d->order = ++g_order;
    d->calls++;
    response_free(resp);
}

u32 run_loop(void* base) {
    event_base_dispatch((event_base*)base);
    return 0;
}

void keep_alive(evutil_socket_t, short, void*) {}

TEST(ProxyAuthWait, AKdcThatDoesNotAnswerDelaysNoOtherQuery) {
    test_library_attach();
    DeafKdc kdc;
    ASSERT_TRUE(kdc.start());
    ScratchDir dir;
    write_file(dir.path("krb5.conf"),
               "[libdefaults]\n default_realm = DEAF.TEST\n dns_lookup_kdc = false\n"
               " dns_lookup_realm = false\n"
               "[realms]\n DEAF.TEST = {\n  kdc = 127.0.0.1:" +
                   std::to_string(kdc.port) + "\n }\n");
    setenv("KRB5_CONFIG", dir.path("krb5.conf").c_str(), 1);
    TestService service;
    ASSERT_TRUE(service.start(test_service_script()));
    ASSERT_TRUE(service.script(
        "/q",
        R"({"status": 407, "headers": [["Proxy-Authenticate", "Kerberos"]], "keep_alive": true})"));

    ASSERT_TRUE(service.script("/other", R"({"status": 200, "body_json": {"ok": true}})"));

    event_base* base = loop_base_new();
    ASSERT_NE(base, nullptr);
    // The loop runs until the test ends it.
    event* forever = event_new(base, -1, EV_PERSIST, keep_alive, nullptr);
    timeval hour = {3600, 0};
    event_add(forever, &hour);

    // Through the proxy, as alice of the deaf realm, within 2 s.
    server_config* proxied =
        proxied_config("service.test", service.port(), "localhost:3128", "alice@DEAF.TEST", "pw");
    ASSERT_NE(proxied, nullptr);
    request_desc authenticated;
    memset(&authenticated, 0, sizeof authenticated);
    authenticated.path = (char*)"q";
    authenticated.time_budget_ms = 2000;
    // Directly to the service, unrelated.
    server_config* direct = server_config_new();
    endpoint to_service = loopback_endpoint("127.0.0.1", service.port());
    ASSERT_EQ(0u, server_config_set_primary(direct, &to_service));
    request_desc unrelated = authenticated;
    unrelated.path = (char*)"other";
    unrelated.time_budget_ms = 30000;

    Done a, b;
    http_conn* ca = nullptr;
    http_conn* cb = nullptr;
    ASSERT_EQ(0u, http_conn_new(&ca));
    ASSERT_EQ(0u, http_conn_new(&cb));
    http_conn_init(ca, &proxied->endpoints[CONFIG_PRIMARY], proxied, 0);
    http_conn_init(cb, &direct->endpoints[CONFIG_PRIMARY], direct, 0);
    ca->request = &authenticated;
    cb->request = &unrelated;
    ca->on_done = cb->on_done = record_done;
    ca->context = &a;
    cb->context = &b;
    ASSERT_EQ(0u, http_conn_send(ca, base));
    os_thread* loop = os_thread_start(run_loop, base, 0);
    ASSERT_NE(loop, nullptr);
    // The authenticated exchange reaches its 407 and the package its KDC
    // (which holds the request) before the unrelated query starts.
    ASSERT_TRUE(eventually([&] { return service.requests().find("/q\"") != std::string::npos; },
                           std::chrono::milliseconds(5000)));
    os_sleep_ms(200);
    // Sent from the loop's thread, as every send is.
    struct Send {
        http_conn* conn;
        event_base* base;
    } send = {cb, base};
    event* start = event_new(
        base, -1, 0,
        [](evutil_socket_t, short, void* arg) {
            Send* s = (Send*)arg;
            if (http_conn_send(s->conn, s->base) != 0) s->conn->on_done(s->conn, 1, nullptr);
        },
        &send);
    event_active(start, 0, 1);

    // The unrelated query completes while the package still waits for the
    // KDC, and the authenticated one ends with its own budget.
    EXPECT_TRUE(eventually([&] { return b.calls.load() == 1; }, std::chrono::milliseconds(8000)));
    EXPECT_EQ(b.code.load(), 0u);
    EXPECT_TRUE(eventually([&] { return a.calls.load() == 1; }, std::chrono::milliseconds(8000)));
    EXPECT_EQ(a.code.load(), (u32)TARVEX_ETIMEDOUT);
    EXPECT_LT(b.order.load(), a.order.load());
    kdc.stop();

    event_base_loopbreak(base);
    os_thread_join(loop);
    event_free(start);
    event_free(forever);
    http_conn_free(ca);
    http_conn_free(cb);
    server_config_unref(proxied);
    server_config_unref(direct);
    event_base_free(base);
    unsetenv("KRB5_CONFIG");
    EXPECT_EQ(a.calls.load() + b.calls.load(), 2);
}

}  // namespace
#endif
