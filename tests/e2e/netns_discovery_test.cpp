// Configuration passes against real status probes: the test service
// listens on 127.0.0.2, 127.0.0.3, ... at the ports a pass uses (80, and
// 443 with TLS) inside a network namespace that each test makes, and
// answers "/_ServerStatus" with the delay and status the test chooses.
// The servers come from the static list ("AutoConfigServer" off with
// "Servers"). Needs root; skipped otherwise.
#include <gtest/gtest.h>
#include <jansson.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "config/server_config.h"
#include "config/settings_block.h"
#include "discovery/config_events.h"
#include "discovery/config_pass.h"
#include "discovery/config_session.h"
#include "discovery/config_sources.h"
#include "discovery/testing.h"
#include "runtime/registry.h"
#include "runtime/runtime.h"
#include "support/dnsmasq_peer.h"
#include "support/library_state.h"
#include "support/netns.h"
#include "support/scratch_dir.h"
#include "support/squid_peer.h"
#include "support/test_service.h"
#include "tarvex.h"
#include "transport/testing.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* const kProbe = "/_ServerStatus";

// n answers of the status path with the status and the delay.
std::string answers(int n, int status, int delay_ms) {
    std::string a = "[";
    for (int i = 0; i < n; i++) {
        if (i) a += ",";
        a += "{\"status\":" + std::to_string(status) + ",\"delay_ms\":" + std::to_string(delay_ms) +
             "}";
    }
    return a + "]";
}

void set_servers(const char* list) {
    os_lock_enter(global_lock);
    free(process_settings.servers);
    process_settings.servers = list ? strdup(list) : nullptr;
    process_settings.auto_config_server = 0;
    process_settings.use_last_ip = 0;
    os_lock_leave(global_lock);
}

// What current_config holds: primary and secondary host and time.
struct selection {
    std::string primary, secondary;
    u32 primary_ms = 0, secondary_ms = 0;
    bool installed = false;
};

selection current_selection() {
    selection out;
    os_lock_enter(global_lock);
    server_config* c = current_config;
    if (c) server_config_ref(c);
    os_lock_leave(global_lock);
    if (!c) return out;
    out.installed = true;
    const endpoint* p = &c->endpoints[CONFIG_PRIMARY];
    const endpoint* s = &c->endpoints[CONFIG_SECONDARY];
    if (p->host_length) out.primary = p->host;
    if (s->host_length) out.secondary = s->host;
    out.primary_ms = p->response_time_ms;
    out.secondary_ms = s->response_time_ms;
    server_config_unref(c);
    return out;
}

bool pass_pending() {
    os_lock_enter(global_lock);
    bool pending = (global_flags & RUNTIME_CONFIG_PASS) != 0;
    os_lock_leave(global_lock);
    return pending;
}

bool wait_pass_idle(int timeout_ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pass_pending()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class NetnsSelection : public ::testing::Test {
protected:
    void SetUp() override {
        // Attached first: TearDown runs after a skip as well.
        test_library_attach();
        std::string why;
        if (!netns_available(&why)) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(netns_enter_private(&why)) << why;
        test_library_attach();
        test_settings_reset();
        test_configs_drop();
        os_lock_enter(global_lock);
        last_config_status = 0;
        os_lock_leave(global_lock);
        ASSERT_TRUE(
            service.start(test_service_script(), {"--listen", "127.0.0.2:80", "--listen",
                                                  "127.0.0.3:80", "--listen", "127.0.0.4:80"}));
    }
    void TearDown() override {
        config_pass_test_set_body(nullptr);
        test_configs_drop();
        test_settings_reset();
    }
    // One pass on this thread over the static list.
    u32 pass(const char* servers) {
        set_servers(servers);
        return config_pass_run(&pass_session);
    }
    TestService service;
};

struct selection_case {
    const char* name;
    const char* servers;
    std::map<std::string, std::string> scripts;  // address -> answers of the status path
    u32 status;
    const char* primary;  // "" when nothing is installed
    const char* secondary;
    std::map<std::string, int> probes;  // probes each address saw
};

TEST_F(NetnsSelection, ProbeResultsChooseThePrimaryAndTheSecondary) {
    const selection_case cases[] = {
        {"faster wins",
         "127.0.0.2 127.0.0.3",
         {{"127.0.0.2", answers(3, 200, 120)}, {"127.0.0.3", answers(3, 200, 80)}},
         0,
         "127.0.0.3",
         "127.0.0.2",
         {{"127.0.0.2", 3}, {"127.0.0.3", 3}}},
        {"more OK results with a higher average do not win",
         "127.0.0.2,127.0.0.3",
         {{"127.0.0.2", "[{\"delay_ms\":40},{\"delay_ms\":40},{\"status\":500}]"},
          {"127.0.0.3", answers(3, 200, 110)}},
         0,
         "127.0.0.2",
         "127.0.0.3",
         {{"127.0.0.2", 3}, {"127.0.0.3", 3}}},
        {"more OK results with a lower average win",
         "127.0.0.2;127.0.0.3",
         {{"127.0.0.2", "[{\"delay_ms\":110},{\"delay_ms\":110},{\"status\":500}]"},
          {"127.0.0.3", answers(3, 200, 40)}},
         0,
         "127.0.0.3",
         "127.0.0.2",
         {{"127.0.0.2", 3}, {"127.0.0.3", 3}}},
        {"a third server stops once two answered three of three",
         "127.0.0.2 127.0.0.3 127.0.0.4",
         {{"127.0.0.2", answers(3, 200, 5)},
          {"127.0.0.3", answers(3, 200, 60)},
          {"127.0.0.4", answers(3, 200, 400)}},
         0,
         "127.0.0.2",
         "127.0.0.3",
         {{"127.0.0.2", 3}, {"127.0.0.3", 3}, {"127.0.0.4", 1}}},
        {"a failing server is probed three times and not chosen",
         "127.0.0.2 127.0.0.3",
         {{"127.0.0.2", answers(3, 503, 0)}, {"127.0.0.3", answers(3, 200, 20)}},
         0,
         "127.0.0.3",
         "",
         {{"127.0.0.2", 3}, {"127.0.0.3", 3}}},
        {"one candidate is not probed", "127.0.0.4", {}, 0, "127.0.0.4", "", {}},
        {"mixed failures give 2",
         "127.0.0.2 127.0.0.3",
         {{"127.0.0.2", answers(3, 500, 0)}, {"127.0.0.3", answers(3, 404, 0)}},
         2,
         "",
         "",
         {{"127.0.0.2", 3}, {"127.0.0.3", 3}}},
        {"one failure shared by all is the status",
         "127.0.0.2 127.0.0.3",
         {{"127.0.0.2", answers(3, 500, 0)}, {"127.0.0.3", answers(3, 502, 0)}},
         20013,
         "",
         "",
         {{"127.0.0.2", 3}, {"127.0.0.3", 3}}},
        {"no name in the list gives 2", " ,; ", {}, 2, "", "", {}},
    };
    for (const selection_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(service.reset());
        test_configs_drop();
        for (const auto& s : c.scripts) ASSERT_TRUE(service.script_on(s.first, kProbe, s.second));
        EXPECT_EQ(pass(c.servers), c.status);
        selection got = current_selection();
        EXPECT_EQ(got.installed, c.primary[0] != '\0');
        EXPECT_EQ(got.primary, c.primary);
        EXPECT_EQ(got.secondary, c.secondary);
        EXPECT_EQ(service.counts(kProbe), c.probes);
    }
}

TEST_F(NetnsSelection, TheBenchmarkTimesOfTheChosenServersAreTheirProbeAverages) {
    ASSERT_TRUE(service.script_on("127.0.0.2", kProbe, answers(3, 200, 150)));
    ASSERT_TRUE(service.script_on("127.0.0.3", kProbe, answers(3, 200, 30)));
    EXPECT_EQ(pass("127.0.0.2 127.0.0.3"), 0u);
    selection got = current_selection();
    EXPECT_EQ(got.primary, "127.0.0.3");
    EXPECT_GE(got.primary_ms, 30u);
    EXPECT_LT(got.primary_ms, 150u);
    EXPECT_GE(got.secondary_ms, 150u);
    // A single candidate is chosen with an average of 0 ms.
    ASSERT_TRUE(service.reset());
    EXPECT_EQ(pass("127.0.0.2"), 0u);
    got = current_selection();
    EXPECT_EQ(got.primary, "127.0.0.2");
    EXPECT_EQ(got.primary_ms, 0u);
}

TEST_F(NetnsSelection, EveryProbeTimingOutFailsThePassWith110) {
    // The probe budget is 1500 ms: every probe of both servers times out.
    ASSERT_TRUE(service.script_on("127.0.0.2", kProbe, answers(3, 200, 1800)));
    ASSERT_TRUE(service.script_on("127.0.0.3", kProbe, answers(3, 200, 1800)));
    EXPECT_EQ(pass("127.0.0.2 127.0.0.3"), 110u);
    EXPECT_FALSE(current_selection().installed);
    std::map<std::string, int> expected = {{"127.0.0.2", 3}, {"127.0.0.3", 3}};
    EXPECT_EQ(service.counts(kProbe), expected);
}

// Keep-order mode (the document's "benchmark" false): no probes, the
// servers in their order, each with 200 ms.
u32 keep_order_body(config_session* s) {
    u32 gathered = static_servers_parse(s);
    s->benchmark_key_present = 1;
    s->benchmark_key_value = 0;
    return config_pass_select(s, gathered);
}

TEST_F(NetnsSelection, KeepOrderModeSendsNoProbeAndTakesTheFirstTwoInOrder) {
    config_pass_test_set_body(keep_order_body);
    EXPECT_EQ(pass("127.0.0.4 127.0.0.2 127.0.0.3"), 0u);
    selection got = current_selection();
    EXPECT_EQ(got.primary, "127.0.0.4");
    EXPECT_EQ(got.secondary, "127.0.0.2");
    EXPECT_EQ(got.primary_ms, 200u);
    EXPECT_EQ(got.secondary_ms, 200u);
    EXPECT_TRUE(service.counts(kProbe).empty());
}

// Tier 1 ("serversDovel"): probed until the first success; without any
// success the first two in their order become the fallback pair.
struct tier1_case {
    std::string first_answers;   // of the first tier-1 server
    std::string second_answers;  // of the second
    int probes;                  // each tier-1 server saw
};

u32 tier1_body(config_session* s) {
    EXPECT_EQ(server_name_add(s, "127.0.0.2", 0), 0u);
    EXPECT_EQ(server_name_add(s, "127.0.0.3", 1), 0u);
    EXPECT_EQ(server_name_add(s, "127.0.0.4", 1), 0u);
    return config_pass_select(s, 0);
}

TEST_F(NetnsSelection, TierOneServersAreProbedUntilTheirFirstSuccessAndFormTheFallbackPair) {
    const tier1_case cases[] = {
        // Fails once, then answers: two probes each; the faster leads.
        {"[{\"status\":500},{\"delay_ms\":10}]", "[{\"status\":500},{\"delay_ms\":90}]", 2},
        // Never answers: three probes each, and the pair in list order.
        {answers(3, 500, 0), answers(3, 500, 0), 3},
    };
    config_pass_test_set_body(tier1_body);
    for (const tier1_case& c : cases) {
        SCOPED_TRACE(c.first_answers);
        ASSERT_TRUE(service.reset());
        test_configs_drop();
        ASSERT_TRUE(service.script_on("127.0.0.2", kProbe, answers(3, 200, 5)));
        ASSERT_TRUE(service.script_on("127.0.0.3", kProbe, c.first_answers));
        ASSERT_TRUE(service.script_on("127.0.0.4", kProbe, c.second_answers));
        EXPECT_EQ(pass(""), 0u);
        os_lock_enter(global_lock);
        server_config* cfg = current_config;
        ASSERT_NE(cfg, nullptr);
        std::string fb1 =
            cfg->endpoints[CONFIG_FALLBACK].host_length ? cfg->endpoints[CONFIG_FALLBACK].host : "";
        std::string fb2 = cfg->endpoints[CONFIG_FALLBACK2].host_length
                              ? cfg->endpoints[CONFIG_FALLBACK2].host
                              : "";
        os_lock_leave(global_lock);
        EXPECT_EQ(fb1, "127.0.0.3");
        EXPECT_EQ(fb2, "127.0.0.4");
        std::map<std::string, int> expected = {
            {"127.0.0.2", 3}, {"127.0.0.3", c.probes}, {"127.0.0.4", c.probes}};
        EXPECT_EQ(service.counts(kProbe), expected);
    }
}

int outage_calls;
int change_calls;
void on_outage(void*) { outage_calls++; }
void on_change(void*) { change_calls++; }

// Passes through the configuration thread, as option changes start them.
class NetnsResetOnFailure : public NetnsSelection {
protected:
    void SetUp() override {
        NetnsSelection::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        config_events_test_stop();
        ASSERT_EQ(runtime_acquire(), 0u);
        acquired = true;
        outage_calls = 0;
        change_calls = 0;
        os_lock_enter(global_lock);
        ASSERT_EQ(registry_add(&server_outage_registry, on_outage, nullptr), 0u);
        ASSERT_EQ(registry_add(&server_change_registry, on_change, nullptr), 0u);
        os_lock_leave(global_lock);
    }
    void TearDown() override {
        if (acquired) runtime_release();
        os_lock_enter(global_lock);
        registry_remove(&server_outage_registry, on_outage);
        registry_remove(&server_change_registry, on_change);
        os_lock_leave(global_lock);
        config_events_test_record(0);
        NetnsSelection::TearDown();
    }
    void set_reset(u32 on) {
        os_lock_enter(global_lock);
        process_settings.reset_on_failure = on;
        os_lock_leave(global_lock);
    }
    u32 post_and_wait(u32 type) {
        u32 rc = config_event_post(type);
        EXPECT_TRUE(rc == 114 || rc == 115) << rc;
        EXPECT_TRUE(wait_pass_idle());
        os_lock_enter(global_lock);
        u32 status = last_config_status;
        os_lock_leave(global_lock);
        return status;
    }
    bool acquired = false;
};

TEST_F(NetnsResetOnFailure,
       AFailedPassAfterASettingsChangeEmptiesTheConfigurationOnlyWithOption27) {
    set_servers("127.0.0.2 127.0.0.3");
    ASSERT_TRUE(service.script_on("127.0.0.2", kProbe, answers(3, 200, 5)));
    ASSERT_TRUE(service.script_on("127.0.0.3", kProbe, answers(3, 200, 40)));
    EXPECT_EQ(post_and_wait(CONFIG_EVENT_APPLICATION_INIT), 0u);
    EXPECT_EQ(current_selection().primary, "127.0.0.2");
    // The first selection follows no successful pass: the host hears of it.
    EXPECT_EQ(change_calls, 1);

    // Without option 27 a failed pass keeps the configuration.
    ASSERT_TRUE(service.reset());
    ASSERT_TRUE(service.set_default("{\"status\":500}"));
    set_reset(0);
    EXPECT_EQ(post_and_wait(CONFIG_EVENT_SETTINGS_CHANGED), 20013u);
    EXPECT_EQ(current_selection().primary, "127.0.0.2");
    EXPECT_EQ(outage_calls, 0);

    // With it the pass installs an empty configuration and tells the host.
    set_reset(1);
    EXPECT_EQ(post_and_wait(CONFIG_EVENT_SETTINGS_CHANGED), 20013u);
    selection got = current_selection();
    EXPECT_TRUE(got.installed);
    EXPECT_EQ(got.primary, "");
    EXPECT_EQ(outage_calls, 1);
    os_lock_enter(global_lock);
    EXPECT_EQ(server_config_ready(current_config), 107u);
    os_lock_leave(global_lock);

    // Servers back: the next pass selects again, and the host hears of it
    // since the previous pass failed.
    ASSERT_TRUE(service.reset());
    ASSERT_TRUE(service.script_on("127.0.0.2", kProbe, answers(3, 200, 5)));
    ASSERT_TRUE(service.script_on("127.0.0.3", kProbe, answers(3, 200, 40)));
    EXPECT_EQ(post_and_wait(CONFIG_EVENT_TIMER_EXPIRED), 0u);
    EXPECT_EQ(current_selection().primary, "127.0.0.2");
    EXPECT_EQ(change_calls, 2);

    // A pass that fails at its start, on a proxy name that does not
    // resolve, is a failed pass like any other.
    os_lock_enter(global_lock);
    ASSERT_EQ(proxy_name_set("proxy.invalid:3128"), 0u);
    os_lock_leave(global_lock);
    EXPECT_NE(post_and_wait(CONFIG_EVENT_SETTINGS_CHANGED), 0u);
    got = current_selection();
    EXPECT_TRUE(got.installed);
    EXPECT_EQ(got.primary, "");
    EXPECT_EQ(outage_calls, 2);
}

// With a proxy set the pass resolves no server name: the names go to
// the proxy, which resolves them itself (dnsmasq on port 53 of the
// namespace answers squid), and the configuration carries the proxy.
// The pass's resolver is pointed at a socket of the test that counts
// every query it would send.
class NetnsProxy : public NetnsSelection {
protected:
    void SetUp() override {
        NetnsSelection::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(dns.start(
            {"--host-record=alpha.test,127.0.0.2", "--host-record=beta.test,127.0.0.3"}, 53));
        ASSERT_TRUE(squid.start()) << squid.cache_log();
        witness = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(witness, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(witness, (sockaddr*)&a, sizeof a), 0);
        ASSERT_EQ(getsockname(witness, (sockaddr*)&a, &len), 0);
        write_file(dir.path("resolv.conf"),
                   "nameserver 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "\n");
        resolver_test_set_conf_path(dir.path("resolv.conf").c_str());
    }
    void TearDown() override {
        resolver_test_set_conf_path(nullptr);
        if (witness >= 0) close(witness);
        NetnsSelection::TearDown();
    }
    int queries_seen() {
        int n = 0;
        char buf[512];
        while (recv(witness, buf, sizeof buf, MSG_DONTWAIT) > 0) n++;
        return n;
    }
    ScratchDir dir;
    DnsmasqPeer dns;
    SquidPeer squid;
    int witness = -1;
};

TEST_F(NetnsProxy, NoServerNameIsResolvedTheNamesGoToTheProxyAndTheConfigurationCarriesIt) {
    std::string proxy = "127.0.0.1:" + std::to_string(squid.port());
    os_lock_enter(global_lock);
    ASSERT_EQ(proxy_name_set(proxy.c_str()), 0u);
    os_lock_leave(global_lock);
    ASSERT_TRUE(service.script_on("127.0.0.2", kProbe, answers(3, 200, 5)));
    ASSERT_TRUE(service.script_on("127.0.0.3", kProbe, answers(3, 200, 80)));

    EXPECT_EQ(pass("alpha.test beta.test"), 0u);
    EXPECT_EQ(queries_seen(), 0);

    os_lock_enter(global_lock);
    server_config* c = current_config;
    ASSERT_NE(c, nullptr);
    std::string primary =
        c->endpoints[CONFIG_PRIMARY].host_length ? c->endpoints[CONFIG_PRIMARY].host : "";
    std::string secondary =
        c->endpoints[CONFIG_SECONDARY].host_length ? c->endpoints[CONFIG_SECONDARY].host : "";
    u32 primary_addr = c->endpoints[CONFIG_PRIMARY].addr.addr;
    std::string proxy_text = c->proxy.proxy ? c->proxy.proxy : "";
    u32 proxy_addr = c->proxy.addr.addr;
    os_lock_leave(global_lock);
    EXPECT_EQ(primary, "alpha.test");
    EXPECT_EQ(secondary, "beta.test");
    EXPECT_EQ(primary_addr, (u32)IPV4_ADDR_UNRESOLVED);
    EXPECT_EQ(proxy_text, proxy);
    EXPECT_EQ(proxy_addr, htonl(INADDR_LOOPBACK));

    std::map<std::string, int> expected = {{"127.0.0.2", 3}, {"127.0.0.3", 3}};
    EXPECT_EQ(service.counts(kProbe), expected);
    EXPECT_NE(squid.wait_for_log_line("GET http://alpha.test/_ServerStatus 200", 3000), "");
    EXPECT_NE(squid.wait_for_log_line("GET http://beta.test/_ServerStatus 200", 3000), "");
}

}  // namespace
