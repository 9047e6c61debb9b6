// Installing server configurations, retiring the replaced ones on the I/O
// loop, and keeping the "ipv4" file in step with each installation.
#include <gtest/gtest.h>

#include <event2/util.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/server_config.h"
#include "config/settings_block.h"
#include "engine/config_install.h"
#include "engine/request.h"
#include "engine/testing.h"
#include "runtime/testing.h"
#include "runtime/runtime.h"
#include "support/eventually.h"
#include "support/loop_probe.h"
#include "support/library_state.h"
#include "support/scratch_dir.h"
#include "transport/server_slot.h"

namespace {

u32 ipv4(const char* text) {
    u32 addr = 0;
    EXPECT_EQ(1, evutil_inet_pton(IPV4_FAMILY_INET, text, &addr)) << text;
    return addr;
}

// A configuration with a primary server, ready to be installed.
server_config* make_config(const char* host, const char* address) {
    server_config* c = server_config_new();
    EXPECT_NE(nullptr, c);
    endpoint ep = c->endpoints[CONFIG_PRIMARY];
    ep.host = const_cast<char*>(host);
    ep.host_length = (u32)strlen(host);
    ep.addr.addr = address ? ipv4(address) : IPV4_ADDR_UNRESOLVED;
    EXPECT_EQ(0u, server_config_set_primary(c, &ep));
    return c;
}

server_config* current() {
    os_lock_enter(global_lock);
    server_config* c = current_config;
    os_lock_leave(global_lock);
    return c;
}

struct event* retire_timer() {
    os_lock_enter(global_lock);
    struct event* t = retired_config_timer;
    os_lock_leave(global_lock);
    return t;
}

std::vector<server_config*> retired() {
    std::vector<server_config*> out;
    os_lock_enter(global_lock);
    for (list_link* l = retired_configs.next; l != &retired_configs; l = l->next)
        out.push_back(list_entry(l, server_config, links));
    os_lock_leave(global_lock);
    return out;
}

u32 refs_of(server_config* c) {
    os_lock_enter(c->lock);
    u32 r = c->refs;
    os_lock_leave(c->lock);
    return r;
}

u32 primary_slot_flags(server_config* c) {
    server_slot* s = c->slots[CONFIG_PRIMARY];
    if (!s) return 0xFFFFFFFFu;
    os_lock_enter(s->lock);
    u32 f = s->flags;
    os_lock_leave(s->lock);
    return f;
}

// What the retirement timer's runs flushed, in order.
struct Flushed {
    server_config* config;
    u32 run;
    u32 slot_flags;  // the primary slot's flags at that moment
};

class FlushLog {
public:
    FlushLog() { config_install_test_set_flush_observer(&FlushLog::observe, this); }
    ~FlushLog() { config_install_test_set_flush_observer(nullptr, nullptr); }

    // Waits (up to a minute) until n configurations were flushed.
    std::vector<Flushed> wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return seen_.size() >= n; });
        return seen_;
    }
    std::vector<Flushed> seen() {
        std::lock_guard<std::mutex> lock(mu_);
        return seen_;
    }

private:
    static void observe(server_config* c, u32 run, void* arg) {
        FlushLog* self = static_cast<FlushLog*>(arg);
        std::lock_guard<std::mutex> lock(self->mu_);
        self->seen_.push_back({c, run, primary_slot_flags(c)});
        self->cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Flushed> seen_;
};

class ConfigInstall : public ::testing::Test {
protected:
    void SetUp() override {
        test_settings_reset();
        test_configs_drop();
        // Long enough never to fire by itself: the tests fire it.
        config_install_test_set_retire_delay_ms(3600 * 1000);
    }
    void TearDown() override {
        os_lock_enter(global_lock);
        u32 users = runtime_users.users;
        os_lock_leave(global_lock);
        for (; users > 0; users--) runtime_release();
        config_install_test_set_retire_delay_ms(0);
        test_configs_drop();
        test_settings_reset();
    }
};

TEST_F(ConfigInstall, OneRunRetiresEveryWaitingConfigurationOldestFirst) {
    FlushLog log;
    ASSERT_EQ(0u, runtime_acquire());
    server_config* a = make_config("a.example", "127.0.0.1");
    server_config* b = make_config("b.example", "127.0.0.2");
    server_config* c = make_config("c.example", "127.0.0.3");

    EXPECT_EQ(0u, config_install(a));
    EXPECT_EQ(a, current());
    EXPECT_TRUE(retired().empty());
    EXPECT_EQ(nullptr, retire_timer()) << "the first installation retires nothing";
    EXPECT_NE(nullptr, a->slots[CONFIG_PRIMARY]) << "installation creates the slots";

    config_install(b);
    struct event* timer = retire_timer();
    ASSERT_NE(nullptr, timer);
    config_install(c);
    EXPECT_EQ(timer, retire_timer()) << "the armed timer covers the second retirement";
    EXPECT_EQ((std::vector<server_config*>{a, b}), retired());
    EXPECT_EQ(c, current());

    ASSERT_EQ(0u, config_install_test_fire_timer());
    std::vector<Flushed> flushed = log.wait_for(2);
    ASSERT_EQ(2u, flushed.size());
    EXPECT_EQ(a, flushed[0].config);
    EXPECT_EQ(b, flushed[1].config);
    EXPECT_EQ(flushed[0].run, flushed[1].run) << "one run flushed both";
    EXPECT_TRUE(flushed[0].slot_flags & SLOT_CLOSING);
    EXPECT_TRUE(flushed[1].slot_flags & SLOT_CLOSING);
    EXPECT_TRUE(retired().empty());
    EXPECT_EQ(nullptr, retire_timer());
    EXPECT_EQ(c, current());
    EXPECT_EQ(0u, primary_slot_flags(c) & SLOT_CLOSING) << "the current slots stay open";

    // A later retirement arms a timer of its own.
    config_install(make_config("d.example", "127.0.0.4"));
    EXPECT_NE(nullptr, retire_timer());
    EXPECT_EQ((std::vector<server_config*>{c}), retired());
}

// A timer whose add fails on the I/O loop is freed there, so that the next
// retirement arms a timer anew, and that one flushes every configuration
// retired meanwhile.
TEST_F(ConfigInstall, ATimerThatCannotBeAddedIsFreedAndTheNextRetirementArmsAnew) {
    config_install_test_set_retire_delay_ms(20);
    FlushLog log;
    ASSERT_EQ(0u, runtime_acquire());
    server_config* a = make_config("a.example", "127.0.0.1");
    server_config* b = make_config("b.example", "127.0.0.2");
    config_install(a);
    os_lock_enter(global_lock);
    struct event_base* io_base = io_loop_base;
    os_lock_leave(global_lock);
    // The loop has performed what the runtime's start posted (the
    // statistics timer's add), so that the failure hits the retirement timer.
    LoopProbe probe(io_base);
    ASSERT_EQ(0u, mailbox_post_activate(probe.ev, EV_READ));
    ASSERT_TRUE(probe.wait_runs(1));
    ASSERT_EQ(0u, mailbox_post_free(probe.ev));
    mailbox_test_fail_next_add(io_base);
    config_install(b);
    ASSERT_TRUE(eventually([] { return retire_timer() == nullptr; }, std::chrono::seconds(10),
                           std::chrono::milliseconds(10)))
        << "the timer believed armed is never taken back";
    EXPECT_EQ((std::vector<server_config*>{a}), retired());
    EXPECT_TRUE(log.seen().empty());

    config_install(make_config("c.example", "127.0.0.3"));
    std::vector<Flushed> flushed = log.wait_for(2);
    ASSERT_EQ(2u, flushed.size());
    EXPECT_EQ(a, flushed[0].config);
    EXPECT_EQ(b, flushed[1].config);
    EXPECT_TRUE(retired().empty());
}

// The timer with its real delay fires by itself.
TEST_F(ConfigInstall, TheTimerFiresOnItsOwn) {
    config_install_test_set_retire_delay_ms(0);
    FlushLog log;
    ASSERT_EQ(0u, runtime_acquire());
    server_config* a = make_config("a.example", "127.0.0.1");
    config_install(a);
    config_install(make_config("b.example", "127.0.0.2"));
    std::vector<Flushed> flushed = log.wait_for(1);
    ASSERT_EQ(1u, flushed.size());
    EXPECT_EQ(a, flushed[0].config);
    EXPECT_TRUE(retired().empty());
}

// A request that took its reference before the swap keeps the old
// configuration: its slot is still there after the flush, marked closing so
// that its connection is freed rather than pooled, and the request's
// reference is the last one.
TEST_F(ConfigInstall, RequestHoldingARetiredConfigurationFinishesOnIt) {
    FlushLog log;
    ASSERT_EQ(0u, runtime_acquire());
    server_config* a = make_config("a.example", "127.0.0.1");
    config_install(a);

    const char body[] = "{}";
    query q{};
    q.path = "scan";
    q.part_count = 1;
    q.part = body;
    q.length = 2;
    request* req = nullptr;
    ASSERT_EQ(0u, request_new(&q, &req, REQUEST_KIND_JSON));
    os_lock_enter(global_lock);
    req->config = current_config;
    server_config_ref(req->config);
    os_lock_leave(global_lock);
    req->first_slot = a->slots[CONFIG_PRIMARY];

    config_install(make_config("b.example", "127.0.0.2"));
    EXPECT_EQ(0u, primary_slot_flags(a) & SLOT_CLOSING) << "open until the flush";
    ASSERT_EQ(0u, config_install_test_fire_timer());
    ASSERT_EQ(1u, log.wait_for(1).size());

    // The flush reports a configuration just before it drops the list's
    // reference; wait for that drop.
    eventually([&] { return refs_of(a) == 1u; }, std::chrono::seconds(10),
               std::chrono::milliseconds(10));
    EXPECT_EQ(1u, refs_of(a)) << "only the request holds it now";
    ASSERT_EQ(a->slots[CONFIG_PRIMARY], req->first_slot);
    EXPECT_EQ(a, req->first_slot->config);
    EXPECT_TRUE(primary_slot_flags(a) & SLOT_CLOSING);
    request_unref(req);  // frees the configuration (the leak checker sees it otherwise)
}

// Holds the runtime's stop at its first wait: a stand-in client on the
// client list keeps it waiting until released.
class HeldStop {
public:
    HeldStop() {
        list_init(&client_);
        os_lock_enter(global_lock);
        list_add_tail(&client_list, &client_);
        os_lock_leave(global_lock);
        thread_ = std::thread([] { runtime_release(); });
        eventually(
            [] {
                os_lock_enter(global_lock);
                bool stopping = global_flags & RUNTIME_STOPPING;
                os_lock_leave(global_lock);
                return stopping;
            },
            no_budget);
    }
    void finish() {
        os_lock_enter(global_lock);
        list_del_init(&client_);
        os_event_set(runtime_event);
        os_lock_leave(global_lock);
        thread_.join();
    }

private:
    list_link client_;
    std::thread thread_;
};

TEST_F(ConfigInstall, InstallationDuringAStopArmsNoTimerAndTheStopReleasesTheOldOne) {
    FlushLog log;
    ASSERT_EQ(0u, runtime_acquire());
    server_config* a = make_config("a.example", "127.0.0.1");
    config_install(a);
    server_config_ref(a);  // the test's own, to look at it afterwards

    HeldStop stop;
    server_config* b = make_config("b.example", "127.0.0.2");
    config_install(b);
    EXPECT_EQ(nullptr, retire_timer());
    EXPECT_EQ((std::vector<server_config*>{a}), retired());
    stop.finish();

    EXPECT_TRUE(retired().empty());
    EXPECT_TRUE(primary_slot_flags(a) & SLOT_CLOSING);
    EXPECT_EQ(0u, server_config_unref(a)) << "the stop dropped the list's reference";
    EXPECT_TRUE(log.seen().empty()) << "no timer ran";
    EXPECT_EQ(b, current()) << "the new one stays installed";
    EXPECT_EQ(0u, primary_slot_flags(b) & SLOT_CLOSING);
}

// Without a running runtime (an identity change after the last client
// closed) the old configuration waits on the list; a later runtime's stop
// releases it.
TEST_F(ConfigInstall, WithoutARuntimeTheRetiredWaitForALaterStop) {
    server_config* a = make_config("a.example", "127.0.0.1");
    config_install(a);
    server_config_ref(a);
    config_install(make_config("b.example", "127.0.0.2"));
    EXPECT_EQ(nullptr, retire_timer());
    EXPECT_EQ((std::vector<server_config*>{a}), retired());

    ASSERT_EQ(0u, runtime_acquire());
    EXPECT_EQ((std::vector<server_config*>{a}), retired());
    runtime_release();
    EXPECT_TRUE(retired().empty());
    EXPECT_EQ(0u, server_config_unref(a));
}

TEST_F(ConfigInstall, RebuildInstallsACopyWithTheNewIdentity) {
    os_lock_enter(global_lock);
    process_settings.client_id = strdup("first");
    os_lock_leave(global_lock);
    config_rebuild();
    EXPECT_EQ(nullptr, current()) << "nothing to copy";

    server_config* a = make_config("a.example", "127.0.0.1");
    config_install(a);
    os_lock_enter(global_lock);
    free(process_settings.client_id);
    process_settings.client_id = strdup("second");
    os_lock_leave(global_lock);
    config_rebuild();
    server_config* copy = current();
    ASSERT_NE(a, copy);
    EXPECT_EQ((std::vector<server_config*>{a}), retired());
    EXPECT_STREQ("a.example", copy->endpoints[CONFIG_PRIMARY].host);
    ASSERT_NE(nullptr, copy->headers);
    EXPECT_EQ("X-Tarvex-ClientID: second\r\n", std::string(copy->headers, copy->headers_len));
    EXPECT_NE(nullptr, copy->slots[CONFIG_PRIMARY]);
}

// ---------------------------------------------------------------- the "ipv4" file

class LastIpFile : public ConfigInstall {
protected:
    void SetUp() override {
        ConfigInstall::SetUp();
        wide_string ini = dir.wpath("lib.ini");
        os_lock_enter(global_lock);
        process_settings.file_path = (os_wchar*)malloc((ini.size() + 1) * sizeof(os_wchar));
        memcpy(process_settings.file_path, ini.c_str(), (ini.size() + 1) * sizeof(os_wchar));
        os_lock_leave(global_lock);
    }
    void set(u8 use_last_ip, u8 enforce_ssl) {
        os_lock_enter(global_lock);
        process_settings.use_last_ip = use_last_ip;
        process_settings.enforce_ssl = enforce_ssl;
        os_lock_leave(global_lock);
    }
    ScratchDir dir;
};

TEST_F(LastIpFile, EachInstallationFollowsTheSettings) {
    struct Case {
        const char* name;
        u8 use_last_ip, enforce_ssl;
        bool proxy;           // the configuration uses a proxy
        const char* primary;  // NULL: not resolved
        const char* expect;   // the file afterwards; "<missing>" deleted
    };
    const Case cases[] = {
        {"remembered", 1, 0, false, "127.1.2.3", "127.1.2.3"},
        {"through a proxy", 1, 0, true, "127.1.2.3", "127.9.9.9"},
        {"not remembered", 0, 0, false, "127.1.2.3", "127.9.9.9"},
        {"unresolved primary", 1, 0, false, nullptr, "127.9.9.9"},
        {"enforced TLS", 1, 1, false, "127.1.2.3", "<missing>"},
        {"enforced TLS through a proxy", 0, 1, true, "127.1.2.3", "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_configs_drop();
        write_file(dir.path("lib.ipv4"), "127.9.9.9");
        set(c.use_last_ip, c.enforce_ssl);
        server_config* cfg = make_config("a.example", c.primary);
        if (c.proxy) cfg->proxy.addr.addr = ipv4("127.0.0.1");
        config_install(cfg);
        EXPECT_EQ(c.expect, read_file(dir.path("lib.ipv4")));
        std::vector<std::string> names = dir.entries();
        EXPECT_EQ(c.expect == std::string("<missing>") ? std::vector<std::string>{}
                                                       : std::vector<std::string>{"lib.ipv4"},
                  names)
            << "no temporary file is left";
    }
}

// A reader sees the old file or the new one, never a part of either, while
// installations rewrite it.
TEST_F(LastIpFile, AReaderNeverSeesHalfAFile) {
    const char* texts[] = {"1.2.3.4", "111.222.133.144"};
    config_install(make_config("a.example", texts[0]));
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::string seen_bad;
    std::thread reader([&] {
        while (!done) {
            std::string got = read_file(dir.path("lib.ipv4"));
#if defined(_WIN32)
            // An open that meets the move in progress fails with a sharing
            // error there: a failed read, not a torn one.
            if (got == "<missing>") continue;
#endif
            if (got != texts[0] && got != texts[1] && bad++ == 0) seen_bad = got;
        }
    });
    for (int i = 1; i <= 400; i++) {
        config_install(make_config("a.example", texts[i % 2]));
        test_configs_drop();  // keeps the retired list short
    }
    done = true;
    reader.join();
    EXPECT_EQ(0, bad.load()) << "first bad read: \"" << seen_bad << "\"";
    EXPECT_EQ((std::vector<std::string>{"lib.ipv4"}), dir.entries());
}

}  // namespace
