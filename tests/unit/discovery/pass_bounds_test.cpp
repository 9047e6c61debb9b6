// Configuration passes that slow or crowded peers must not hold without
// end: every exchange of a pass ends when its budget has passed since it
// began, the runtime's stop breaks a running pass at once, an ask waits
// for a pass no longer than its own budget, and the status probes keep at
// most 32 servers in flight, started in list order.
//
// The passes probe real servers on loopback: the pass body adds the
// candidates itself (at the port of the peer, which the static list
// cannot name) and then runs the pass's own resolution, probes and
// selection.
#if !defined(_WIN32)
#  include <gtest/gtest.h>

#  include <arpa/inet.h>
#  include <netinet/in.h>
#  include <poll.h>
#  include <sys/socket.h>
#  include <unistd.h>

#  include <algorithm>
#  include <atomic>
#  include <chrono>
#  include <mutex>
#  include <set>
#  include <string>
#  include <thread>
#  include <vector>

#  include "config/settings_block.h"
#  include "discovery/config_pass.h"
#  include "discovery/config_session.h"
#  include "discovery/config_fetch.h"
#  include "discovery/config_sources.h"
#  include "discovery/genid_request.h"
#  include "discovery/pass_report_send.h"
#  include "discovery/server_record.h"
#  include "discovery/testing.h"
#  include "runtime/runtime.h"
#  include "support/eventually.h"
#  include "support/library_state.h"
#  include "support/loopback_cert.h"
#  include "support/scratch_dir.h"
#  include "support/test_service.h"
#  include "tarvex.h"
#  include "transport/testing.h"

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

long ms_since(clock_type::time_point t) {
    return (long)std::chrono::duration_cast<milliseconds>(clock_type::now() - t).count();
}

u32 ignore_event_post(u32) { return 0; }

bool pass_pending() {
    os_lock_enter(global_lock);
    bool pending = (global_flags & RUNTIME_CONFIG_PASS) != 0;
    os_lock_leave(global_lock);
    return pending;
}

// How long the last single exchange of a pass body took, -1 before.
std::atomic<long> exchange_ms{-1};

// The candidates of the next pass: names (dotted addresses) and the port
// they are probed at.
std::vector<std::string> candidates;
int candidate_port = 0;
// Results of every candidate when the pass had probed: OK and all results.
std::mutex results_lock;
std::vector<std::pair<u32, u32>> results;

u32 probing_body(config_session* s) {
    for (const std::string& name : candidates) {
        if (server_name_add(s, name.c_str(), 0) != 0) return TARVEX_ENOMEM;
        server_record* r = list_entry(s->records.prev, server_record, links);
        r->ep.http_port = (u16)candidate_port;
    }
    u32 status = config_pass_select(s, 0);
    std::lock_guard<std::mutex> g(results_lock);
    results.clear();
    for (list_link* l = s->records.next; l != &s->records; l = l->next) {
        const slot_stats& c = list_entry(l, server_record, links)->counters;
        results.emplace_back(c.ok, c.ok + c.timeouts + c.errors + c.http404 + c.http4xx + c.http5xx);
    }
    return status;
}

class PassBounds : public ::testing::Test {
protected:
    void SetUp() override {
        test_library_attach();
        slot_test_set_event_post(ignore_event_post);
        test_settings_reset();
        os_lock_enter(global_lock);
        process_settings.use_last_ip = 0;
        last_config_status = 0;
        os_lock_leave(global_lock);
        test_configs_drop();
        config_pass_test_set_body(probing_body);
        config_events_test_stop();
    }
    void TearDown() override {
        EXPECT_TRUE(eventually([] { return !pass_pending(); }, milliseconds(60000)));
        config_pass_test_set_body(nullptr);
        config_events_test_record(0);
        slot_test_set_event_post(nullptr);
        test_configs_drop();
        test_settings_reset();
    }
};

// A server that answers its status probes one byte every 300 ms: headers
// and body make about 70 bytes, some 20 s per answer.
class TricklePass : public PassBounds {
protected:
    void SetUp() override {
        PassBounds::SetUp();
        ASSERT_TRUE(service.start(test_service_script()));
        ASSERT_TRUE(service.script(
            "/_ServerStatus",
            R"({"status": 200, "body": "ok", "piece_size": 1, "piece_delay_ms": 300})"));
        candidates = {"127.0.0.1", "127.0.0.1"};
        candidate_port = service.port();
    }
    // Waits until the first probe has reached the server.
    bool probing() {
        return eventually([&] { return service.counts("/_ServerStatus")["127.0.0.1"] > 0; },
                          milliseconds(10000));
    }
    TestService service;
};

// The identifier request and the pass report of a pass, each sent to the
// trickling server on its own: each ends when its budget has passed.
std::atomic<int> exchange_kind{0};  // 0 identifier request, 1 pass report
u32 single_exchange_body(config_session* s) {
    server_record* r = server_record_new("127.0.0.1", s->probe_budget_ms);
    if (!r) return TARVEX_ENOMEM;
    r->ep.http_port = (u16)candidate_port;
    list_add_tail(&s->records, &r->links);
    auto start = clock_type::now();
    if (exchange_kind.load() == 0)
        genid_request(s, r);
    else
        (void)pass_report_send(s);
    exchange_ms = ms_since(start);
    return TARVEX_ENOTCONN;
}

TEST_F(TricklePass, IdentifierRequestAndReportEndWithinTheirBudgets) {
    struct exchange_case {
        const char* path;
        int kind;
        long budget_ms;
    } cases[] = {{"/services/genid", 0, 3000}, {"/stats/vemo", 1, 1500}};
    for (const exchange_case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(service.script(
            c.path, R"({"status": 200, "body": "ok", "piece_size": 1, "piece_delay_ms": 300})"));
        exchange_kind = c.kind;
        exchange_ms = -1;
        config_pass_test_set_body(single_exchange_body);
        tarvex_client* client = nullptr;
        ASSERT_EQ(0, tarvex_init(&client));
        ASSERT_TRUE(eventually([] { return exchange_ms.load() >= 0; }, milliseconds(60000)));
        tarvex_uninit(client);
        EXPECT_GE(exchange_ms.load(), c.budget_ms - 50);
        EXPECT_LT(exchange_ms.load(), c.budget_ms + 1000);
        EXPECT_TRUE(eventually([] { return !pass_pending(); }, milliseconds(10000)));
    }
}

// The configuration document from a server that sends it one byte every
// 300 ms over TLS: the fetch ends when its budget has passed (the
// bootstrap server's 2500 ms; that one try already uses up the probe
// budget that bounds the tries).
u32 document_body(config_session* s) {
    server_record* r = server_record_new("127.0.0.1", 2500);
    if (!r) return TARVEX_ENOMEM;
    r->ep.https_port = (u16)candidate_port;
    auto start = clock_type::now();
    (void)config_fetch_with_retries(s, r);
    exchange_ms = ms_since(start);
    server_record_free(r);
    return TARVEX_ENOTCONN;
}

TEST_F(PassBounds, TheDocumentFetchEndsWithinItsBudget) {
    ScratchDir dir;
    std::string cert = dir.path("cert.pem"), key = dir.path("key.pem");
    ASSERT_TRUE(make_loopback_cert(cert, key));
    TestService tls_service;
    ASSERT_TRUE(tls_service.start(test_service_script(), {"--tls-cert", cert, "--tls-key", key}));
    ASSERT_TRUE(tls_service.script(
        "/vemo/config", R"({"status": 200, "body_json": {"servers": ["127.0.0.9"]},
                            "piece_size": 1, "piece_delay_ms": 300})"));
    candidate_port = tls_service.port();
    ASSERT_EQ(0, tarvex_set_option(nullptr, TARVEX_OPT_CERT_VALIDATION, 0u));
    exchange_ms = -1;
    config_pass_test_set_body(document_body);
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    bool ended = eventually([] { return exchange_ms.load() >= 0; }, milliseconds(60000));
    tarvex_uninit(client);
    EXPECT_EQ(0, tarvex_set_option(nullptr, TARVEX_OPT_CERT_VALIDATION, 1u));
    ASSERT_TRUE(ended);
    EXPECT_GE(exchange_ms.load(), 2450);
    EXPECT_LT(exchange_ms.load(), 2500 + 1000);
    EXPECT_GE(tls_service.counts("/vemo/config")["127.0.0.1"], 1);
}

// The only client closes while the pass is held by the trickle: the stop
// breaks the pass, and tarvex_uninit returns well within the pass's budget
// (one probe's budget is 1500 ms).
TEST_F(TricklePass, UninitReturnsWithinThePassBudget) {
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    ASSERT_TRUE(probing());
    auto start = clock_type::now();
    tarvex_uninit(client);
    long took = ms_since(start);
    EXPECT_LT(took, 1500) << "tarvex_uninit waited for the pass";
    EXPECT_FALSE(pass_pending());
}

// With another client alive the pass goes on: an ask waiting for it
// returns 110 when its own budget has passed, and the pass itself ends
// within its probes' budgets (three probes of 1500 ms per server).
TEST_F(TricklePass, AskAndPassEndWithinTheirBudgets) {
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    ASSERT_TRUE(probing());
    tarvex_query q = {};
    q.path = "/during-pass";
    q.timeout_ms = 1000;
    tarvex_response* out = nullptr;
    auto start = clock_type::now();
    int rc = tarvex_ask(client, &q, &out);
    long took = ms_since(start);
    EXPECT_EQ(rc, TARVEX_ETIMEDOUT);
    EXPECT_LT(took, 2000);
    EXPECT_TRUE(eventually([] { return !pass_pending(); }, milliseconds(3 * 1500 + 3000)))
        << "the pass outlasted its probes' budgets";
    std::lock_guard<std::mutex> g(results_lock);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
        EXPECT_EQ(r.first, 0u);   // no probe completed
        EXPECT_EQ(r.second, 3u);  // three time-outs each
    }
    tarvex_uninit(client);
}

// The pass's names go to a name server that never answers: the stop
// breaks the lookup too, and tarvex_uninit returns at once.
TEST_F(PassBounds, StopBreaksTheNameLookupsOfAPass) {
    int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, bind(silent, (sockaddr*)&a, sizeof a));
    ASSERT_EQ(0, getsockname(silent, (sockaddr*)&a, &len));
    ScratchDir scratch;
    write_file(scratch.path("resolv.conf"),
               "nameserver 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "\n");
    resolver_test_set_conf_path(scratch.path("resolv.conf").c_str());
    candidates = {"one.tarvex.test", "two.tarvex.test"};
    candidate_port = 1;
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    // The lookups are out when a query has reached the name server.
    ASSERT_TRUE(eventually(
        [&] {
            pollfd p = {silent, POLLIN, 0};
            return poll(&p, 1, 0) == 1;
        },
        milliseconds(10000)));
    auto start = clock_type::now();
    tarvex_uninit(client);
    long took = ms_since(start);
    resolver_test_set_conf_path(nullptr);
    close(silent);
    EXPECT_LT(took, 1500) << "tarvex_uninit waited for the pass's name lookups";
}

// A server on every loopback address at one port that holds each request
// for hold_ms, then answers 200 and closes; it counts the connections it
// holds open (the count drops before the answer goes out) and the order in
// which the addresses first connected.
class HoldingPeer {
public:
    bool start(int hold_ms) {
        hold_ms_ = hold_ms;
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, (sockaddr*)&a, sizeof a) != 0 || listen(fd_, 512) != 0 ||
            getsockname(fd_, (sockaddr*)&a, &len) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~HoldingPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (conn& c : conns_) close(c.fd);
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    int peak() const { return peak_.load(); }
    std::vector<std::string> first_seen() {
        std::lock_guard<std::mutex> g(m_);
        return first_seen_;
    }

private:
    struct conn {
        int fd;
        clock_type::time_point since;
        std::string in;
    };
    void serve() {
        while (!stop_) {
            std::vector<pollfd> p;
            p.push_back({fd_, POLLIN, 0});
            for (conn& c : conns_) p.push_back({c.fd, POLLIN, 0});
            poll(p.data(), p.size(), 5);
            if (p[0].revents & POLLIN) {
                sockaddr_in local = {};
                socklen_t len = sizeof local;
                int c = accept(fd_, nullptr, nullptr);
                if (c >= 0 && getsockname(c, (sockaddr*)&local, &len) == 0) {
                    char text[32];
                    inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
                    {
                        std::lock_guard<std::mutex> g(m_);
                        if (std::find(first_seen_.begin(), first_seen_.end(), text) ==
                            first_seen_.end())
                            first_seen_.push_back(text);
                    }
                    conns_.push_back({c, clock_type::now(), ""});
                    open_++;
                    peak_ = std::max(peak_.load(), open_);
                }
            }
            for (size_t i = 0; i < conns_.size();) {
                conn& c = conns_[i];
                if (p.size() > i + 1 && (p[i + 1].revents & (POLLIN | POLLHUP))) {
                    char buf[2048];
                    ssize_t n = read(c.fd, buf, sizeof buf);
                    if (n > 0) c.in.append(buf, (size_t)n);
                    if (n <= 0) c.in = "closed";
                }
                bool complete = c.in.find("\r\n\r\n") != std::string::npos;
                if (c.in == "closed" || (complete && ms_since(c.since) >= hold_ms_)) {
                    open_--;
                    static const char reply[] =
                        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                    if (c.in != "closed") (void)!write(c.fd, reply, sizeof reply - 1);
                    close(c.fd);
                    conns_.erase(conns_.begin() + (long)i);
                    p.erase(p.begin() + (long)i + 1);
                    continue;
                }
                i++;
            }
        }
    }
    int fd_ = -1;
    int port_ = 0;
    int hold_ms_ = 0;
    int open_ = 0;
    std::atomic<int> peak_{0};
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::string> first_seen_;
    std::vector<conn> conns_;
    std::thread thread_;
};

// A hundred candidates: at most 32 probes are in flight at once, the first
// 32 candidates of the list go first, and every candidate is probed.
TEST_F(PassBounds, ProbesRunAtMost32AtATimeInListOrder) {
    HoldingPeer peer;
    ASSERT_TRUE(peer.start(100));
    candidates.clear();
    for (int i = 1; i <= 100; i++) candidates.push_back("127.0.1." + std::to_string(i));
    candidate_port = peer.port();
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    ASSERT_TRUE(eventually([] { return !pass_pending(); }, milliseconds(60000)));
    tarvex_uninit(client);
    EXPECT_LE(peer.peak(), 32);
    EXPECT_GT(peer.peak(), 1);
    std::vector<std::string> seen = peer.first_seen();
    ASSERT_EQ(seen.size(), 100u);
    std::set<std::string> first(seen.begin(), seen.begin() + 32), expected;
    for (int i = 1; i <= 32; i++) expected.insert("127.0.1." + std::to_string(i));
    EXPECT_EQ(first, expected);
    std::lock_guard<std::mutex> g(results_lock);
    ASSERT_EQ(results.size(), 100u);
    for (const auto& r : results) EXPECT_GE(r.second, 1u);
}

}  // namespace
#endif
