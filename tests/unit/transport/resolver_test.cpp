// The resolver against name servers on 127.0.0.1: dnsmasq for real answers
// (suites named Dnsmasq*, which need the program), and small name servers
// of the test's own where the test must count or shape the queries.
#if !defined(_WIN32)
#  include <event2/event.h>
#  include <gtest/gtest.h>
#  include <netinet/in.h>
#  include <poll.h>
#  include <string.h>
#  include <strings.h>
#  include <sys/socket.h>
#  include <unistd.h>

#  include <atomic>
#  include <memory>
#  include <mutex>
#  include <string>
#  include <thread>
#  include <vector>

#  include "support/dnsmasq_peer.h"
#  include "config/settings_block.h"
#  include "platform/testing.h"
#  include "runtime/runtime.h"
#  include "support/library_state.h"
#  include "support/scratch_dir.h"
#  include "tarvex.h"
#  include "transport/resolver.h"
#  include "transport/testing.h"

static u32 ipv4(unsigned a, unsigned b, unsigned c, unsigned d) {
    u8 bytes[4] = {(u8)a, (u8)b, (u8)c, (u8)d};
    u32 v;
    memcpy(&v, bytes, 4);
    return v;
}

// A name server of the test's own on 127.0.0.1: it records the question of
// every query and answers each with the configured reply, or not at all.
class ScriptedNameServer {
public:
    enum Reply { SILENT, NODATA, NXDOMAIN, TRUNCATED };

    explicit ScriptedNameServer(Reply reply, u32 tick_jump_ms = 0)
        : reply_(reply), tick_jump_ms_(tick_jump_ms) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && bind(fd_, (struct sockaddr*)&a, sizeof a) == 0 &&
            getsockname(fd_, (struct sockaddr*)&a, &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedNameServer() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    // How many queries asked for name, in any case.
    int queries_for(const std::string& name) {
        std::lock_guard<std::mutex> g(mu_);
        int n = 0;
        for (const std::string& q : questions_) n += strcasecmp(q.c_str(), name.c_str()) == 0;
        return n;
    }
    // The question names as sent.
    std::vector<std::string> questions() {
        std::lock_guard<std::mutex> g(mu_);
        return questions_;
    }

private:
    void serve() {
        while (!stop_) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            char buf[512];
            struct sockaddr_in from;
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, (struct sockaddr*)&from, &len);
            if (n < 12) continue;
            std::string msg(buf, (size_t)n);
            {
                std::lock_guard<std::mutex> g(mu_);
                questions_.push_back(dns_question_name(msg));
            }
            if (reply_ == SILENT) continue;
            if (tick_jump_ms_) {
                // The answer seems to come tick_jump_ms after the query.
                tick_offset_ += tick_jump_ms_;
                os_tick_set_offset(tick_offset_);
            }
            // The query itself becomes the reply: same identifier and
            // question, no answer records.
            msg[2] = (char)(0x81 | (reply_ == TRUNCATED ? 0x02 : 0));
            msg[3] = (char)(0x80 | (reply_ == NXDOMAIN ? 3 : 0));
            sendto(fd_, msg.data(), msg.size(), 0, (struct sockaddr*)&from, len);
        }
    }

    Reply reply_;
    u32 tick_jump_ms_;
    u32 tick_offset_ = 0;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<std::string> questions_;
    std::thread thread_;
};

// A private resolv.conf, an event base for the resolver, and the hook that
// points resolvers at the file.
class ResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_library_attach();
        base_ = event_base_new();
        ASSERT_NE(base_, nullptr);
    }
    void TearDown() override {
        test_settings_reset();
        resolver_test_set_conf_path(nullptr);
        os_tick_set_offset(0);
        if (base_) event_base_free(base_);
    }
    void use_conf(const std::string& text) {
        write_file(dir_.path("resolv.conf"), text);
        resolver_test_set_conf_path(dir_.path("resolv.conf").c_str());
    }
    void use_servers(const std::vector<int>& ports) {
        std::string text;
        for (int p : ports) text += "nameserver 127.0.0.1:" + std::to_string(p) + "\n";
        use_conf(text);
    }

    ScratchDir dir_;
    struct event_base* base_ = nullptr;
};

// ---------------------------------------------------------------- dnsmasq

class DnsmasqResolver : public ResolverTest {
protected:
    void SetUp() override {
        ResolverTest::SetUp();
        ASSERT_TRUE(
            dns_.start({"--host-record=multi.test,10.1.1.1", "--host-record=multi.test,10.1.1.2",
                        "--host-record=v6only.test,::1", "--address=/nx.test/",
                        "--address=/bcast.test/255.255.255.255"}))
            << "dnsmasq could not be started";
        use_servers({dns_.port()});
    }
    DnsmasqPeer dns_;
};

TEST_F(DnsmasqResolver, BlockingLookups) {
    struct Case {
        std::string name;
        u32 rc;
        u32 address;
    } cases[] = {
        {"example.test", 0, ipv4(127, 0, 0, 1)},
        {"Host.Example.Test", 0, ipv4(127, 0, 0, 1)},
        {"multi.test", 0, ipv4(10, 1, 1, 1)},  // only the first of two
        {"nx.test", 20020, 0},                 // NXDOMAIN
        {"unknown.invalid", 20020, 0},         // NXDOMAIN from the catch-all
        {"v6only.test", 20020, 0},             // a name without IPv4 address
        {"bcast.test", 20020, 0},              // 255.255.255.255 is no address
        {std::string(300, 'a'), 20020, 0},     // cannot be asked at all
    };
    resolver* r = resolver_new(base_);
    ASSERT_NE(r, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const u32 untouched = 0x01020304;
        u32 address = untouched;
        EXPECT_EQ(resolver_lookup(r, c.name.c_str(), &address), c.rc);
        EXPECT_EQ(address, c.rc == 0 ? c.address : untouched);
    }
    resolver_free(r);
}

struct Answer {
    int calls = 0;
    bool has_list = false;
    u32 first = 0;
};

static void record_answer(u32* addresses, void* context) {
    Answer* a = (Answer*)context;
    a->calls++;
    a->has_list = addresses != nullptr;
    if (addresses) a->first = addresses[0];
}

TEST_F(DnsmasqResolver, RunEndsWhenEveryLookupHasEnded) {
    resolver* r = resolver_new(base_);
    ASSERT_NE(r, nullptr);
    // Nothing pending: returns without dispatching (the DNS client's
    // events would otherwise keep the loop going for ever).
    resolver_run(r);

    Answer found, missing, multi;
    u32 stored = 0xFFFFFFFF, not_stored = 0x0A0B0C0D;
    ASSERT_EQ(resolver_start(r, "example.test", record_answer, &found), 0u);
    ASSERT_EQ(resolver_start(r, "nx.test", record_answer, &missing), 0u);
    ASSERT_EQ(resolver_start(r, "multi.test", record_answer, &multi), 0u);
    ASSERT_EQ(resolver_start(r, "www.example.test", nullptr, &stored), 0u);
    ASSERT_EQ(resolver_start(r, "other.nx.test", nullptr, &not_stored), 0u);
    // A name that the DNS client cannot put into a question (a label above
    // 63 bytes) has no name service: no lookup starts.
    Answer refused;
    const std::string long_label = std::string(64, 'a') + ".test";
    EXPECT_EQ(resolver_start(r, long_label.c_str(), record_answer, &refused), (u32)TARVEX_ENODSN);
    resolver_run(r);
    EXPECT_EQ(refused.calls, 0);

    EXPECT_EQ(found.calls, 1);
    EXPECT_TRUE(found.has_list);
    EXPECT_EQ(found.first, ipv4(127, 0, 0, 1));
    EXPECT_EQ(missing.calls, 1);
    EXPECT_FALSE(missing.has_list);
    EXPECT_EQ(multi.calls, 1);
    EXPECT_EQ(multi.first, ipv4(10, 1, 1, 1));
    EXPECT_EQ(stored, ipv4(127, 0, 0, 1));
    EXPECT_EQ(not_stored, 0x0A0B0C0Du);

    // Everything ended: the next run returns at once again, and a blocking
    // lookup still works on the same resolver.
    resolver_run(r);
    u32 address = 0;
    EXPECT_EQ(resolver_lookup(r, "example.test", &address), 0u);
    EXPECT_EQ(address, ipv4(127, 0, 0, 1));
    resolver_free(r);
}

TEST_F(DnsmasqResolver, HostResolve) {
    struct Case {
        const char* host;
        u32 rc;
        u32 address;
    } cases[] = {
        {"example.test", 0, ipv4(127, 0, 0, 1)},
        // Dotted texts never reach the name server, which would call the
        // name "10.20.30.40" NXDOMAIN.
        {"10.20.30.40", 0, ipv4(10, 20, 30, 40)},
        {"255.255.255.255", 0, ipv4(255, 255, 255, 255)},
        {"1.2.3", 20020, 0},  // not a dotted IPv4 text: asked as a name
        {"nx.test", 20020, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        u32 address = 7;
        EXPECT_EQ(host_resolve_ipv4(c.host, &address), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(address, c.address);
        }
    }
}

// ---------------------------------------------------------------- no name server

TEST_F(ResolverTest, NoNameServerIsReportedNotReplaced) {
    // Without any name server the DNS client would fall back to 127.0.0.1;
    // the resolver refuses instead.
    const char* confs[] = {"", "# nothing here\nsearch example.test\noptions timeout:1\n", nullptr};
    for (const char* conf : confs) {
        SCOPED_TRACE(conf ? conf : "(missing file)");
        if (conf) {
            use_conf(conf);
        } else {
            resolver_test_set_conf_path(dir_.path("absent.conf").c_str());
        }
        EXPECT_EQ(resolver_new(base_), nullptr);
        u32 address = 5;
        EXPECT_EQ(host_resolve_ipv4("example.test", &address), 10005u);
        EXPECT_EQ(host_resolve_ipv4("192.0.2.7", &address), 0u);
        EXPECT_EQ(address, ipv4(192, 0, 2, 7));
    }
    u32 address = 5;
    EXPECT_EQ(resolver_lookup(nullptr, "example.test", &address), 10005u);
    EXPECT_EQ(resolver_start(nullptr, "example.test", nullptr, &address), 10005u);
    EXPECT_EQ(address, 5u);
    resolver_run(nullptr);
    resolver_free(nullptr);
}

// ---------------------------------------------------------------- retry rule

TEST_F(ResolverTest, RetriesAnswersTheClientGivesUpOn) {
    struct Case {
        const char* what;
        ScriptedNameServer::Reply reply;
        int servers;
        u32 tick_jump_ms;
        int queries;
    } cases[] = {
        // Retried as long as fewer retries were made than the larger of
        // the server count and 3.
        {"no data, one server", ScriptedNameServer::NODATA, 1, 0, 4},
        {"truncated, one server", ScriptedNameServer::TRUNCATED, 1, 0, 4},
        {"no data, four servers", ScriptedNameServer::NODATA, 4, 0, 5},
        // A negative answer is final.
        {"name does not exist", ScriptedNameServer::NXDOMAIN, 1, 0, 1},
        // An attempt that took 3000 ms or more is not repeated.
        {"no data after 3000 ms", ScriptedNameServer::NODATA, 1, 3000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<ScriptedNameServer>> servers;
        std::vector<int> ports;
        for (int i = 0; i < c.servers; i++) {
            servers.emplace_back(new ScriptedNameServer(c.reply, c.tick_jump_ms));
            ports.push_back(servers.back()->port());
        }
        use_servers(ports);
        resolver* r = resolver_new(base_);
        ASSERT_NE(r, nullptr);
        u32 address = 0;
        EXPECT_EQ(resolver_lookup(r, "retry.test", &address), 20020u);
        int total = 0;
        for (auto& s : servers) total += s->queries_for("retry.test");
        EXPECT_EQ(total, c.queries);
        resolver_free(r);
        os_tick_set_offset(0);
    }
}

TEST_F(ResolverTest, NameServerThatDoesNotAnswer) {
    // Each attempt waits its time-out; with two servers the DNS client makes
    // two attempts, and a time-out is never retried by the resolver.
    for (int count : {1, 2}) {
        SCOPED_TRACE(count);
        std::vector<std::unique_ptr<ScriptedNameServer>> servers;
        std::vector<int> ports;
        for (int i = 0; i < count; i++) {
            servers.emplace_back(new ScriptedNameServer(ScriptedNameServer::SILENT));
            ports.push_back(servers.back()->port());
        }
        use_servers(ports);
        resolver* r = resolver_new(base_);
        ASSERT_NE(r, nullptr);
        u32 address = 9;
        EXPECT_EQ(resolver_lookup(r, "quiet.test", &address), 20020u);
        EXPECT_EQ(address, 9u);
        int total = 0;
        for (auto& s : servers) total += s->queries_for("quiet.test");
        EXPECT_EQ(total, count);
        resolver_free(r);
    }
}

TEST_F(ResolverTest, NameServerPortClosed) {
    // Nobody listens: the lookup fails rather than hanging.
    int port = free_loopback_port(SOCK_DGRAM);
    ASSERT_NE(port, 0);
    use_servers({port});
    u32 address = 9;
    EXPECT_EQ(host_resolve_ipv4("closed.test", &address), 20020u);
    EXPECT_EQ(address, 9u);
}

TEST_F(ResolverTest, RandomizeDNSNamesMixesTheCaseOfQuestions) {
    // With the setting on, a long name goes out with some letters in upper
    // case (all lower case by chance: one in 2^26); with it off, as given.
    const std::string name = "abcdefghijklmnopqrstuvwxyz.test";
    for (u32 randomize : {1u, 0u}) {
        SCOPED_TRACE(randomize);
        os_lock_enter(global_lock);
        process_settings.randomize_dns_names = randomize;
        os_lock_leave(global_lock);
        ScriptedNameServer server(ScriptedNameServer::NXDOMAIN);
        use_servers({server.port()});
        resolver* r = resolver_new(base_);
        ASSERT_NE(r, nullptr);
        u32 address = 0;
        EXPECT_EQ(resolver_lookup(r, name.c_str(), &address), 20020u);
        resolver_free(r);
        std::vector<std::string> asked = server.questions();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(strcasecmp(asked[0].c_str(), name.c_str()), 0);
        EXPECT_EQ(asked[0] != name, randomize == 1) << asked[0];
    }
}

// ---------------------------------------------------------------- freeing

TEST_F(ResolverTest, FreeEndsOutstandingLookupsWithoutCallbacks) {
    ScriptedNameServer silent(ScriptedNameServer::SILENT);
    use_servers({silent.port()});
    resolver* r = resolver_new(base_);
    ASSERT_NE(r, nullptr);
    Answer a, b;
    u32 stored = 0x11111111;
    ASSERT_EQ(resolver_start(r, "one.test", record_answer, &a), 0u);
    ASSERT_EQ(resolver_start(r, "two.test", record_answer, &b), 0u);
    ASSERT_EQ(resolver_start(r, "three.test", nullptr, &stored), 0u);
    // Let the queries go out and sit in flight.
    event_base_loop(base_, EVLOOP_NONBLOCK);
    resolver_free(r);  // the leak checker sees the lookups' records freed
    // Nothing of the resolver is left on the base: the loop has nothing to
    // run and nothing to wait for.
    EXPECT_EQ(event_base_dispatch(base_), 1);
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(b.calls, 0);
    EXPECT_EQ(stored, 0x11111111u);
}

struct FreeingCallback {
    resolver* r;
    int calls;
    bool had_list;
};

static void free_resolver_in_callback(u32* addresses, void* context) {
    FreeingCallback* f = (FreeingCallback*)context;
    f->calls++;
    f->had_list = addresses != nullptr;
    resolver_free(f->r);
    f->r = nullptr;
}

TEST_F(ResolverTest, CallbackOfTheLastLookupMayFreeTheResolver) {
    ScriptedNameServer server(ScriptedNameServer::NXDOMAIN);
    use_servers({server.port()});
    FreeingCallback f = {resolver_new(base_), 0, true};
    ASSERT_NE(f.r, nullptr);
    ASSERT_EQ(resolver_start(f.r, "gone.test", free_resolver_in_callback, &f), 0u);
    // The owner's own loop: it ends once the freed resolver's events are gone.
    EXPECT_EQ(event_base_dispatch(base_), 1);
    EXPECT_EQ(f.calls, 1);
    EXPECT_FALSE(f.had_list);
}
#endif
