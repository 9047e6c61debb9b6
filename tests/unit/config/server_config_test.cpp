// Server configurations: identity lines, proxy from the settings, slot
// creation and choice, disabling, copies and references.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "config/identity_headers.h"
#include "config/proxy_record.h"
#include "config/server_config.h"
#include "config/server_config_copy.h"
#include "config/server_config_slots.h"
#include "config/service_set.h"
#include "config/settings_block.h"
#include "transport/server_slot.h"

namespace {

char* dup_or_null(const char* s) { return s ? strdup(s) : nullptr; }

// Sets the identity and proxy fields of the process settings for one test
// and clears them afterwards.
class Settings : public ::testing::Test {
protected:
    void TearDown() override {
        set_identity(nullptr, nullptr);
        set_proxy(nullptr, nullptr, nullptr);
    }
    static void set_identity(const char* uuid, const char* client_id) {
        free(process_settings.uuid);
        free(process_settings.client_id);
        process_settings.uuid = dup_or_null(uuid);
        process_settings.client_id = dup_or_null(client_id);
    }
    static void set_proxy(const char* name, const char* user, const char* pass) {
        free(process_settings.proxy_name);
        free(process_settings.proxy_user);
        free(process_settings.proxy_pass);
        process_settings.proxy_name = dup_or_null(name);
        process_settings.proxy_user = dup_or_null(user);
        process_settings.proxy_pass = dup_or_null(pass);
    }
};

const char kUuid[] = "0123456789abcdef0123456789abcdef0123";  // 36 characters

endpoint make_endpoint(const char* host) {
    endpoint ep;
    memset(&ep, 0, sizeof ep);
    ep.host = const_cast<char*>(host);
    ep.host_length = (u32)strlen(host);
    ep.addr.family = 2;
    ep.addr.addr = 0x0100007F;
    ep.http_port = 8080;
    ep.https_port = 8443;
    ep.response_time_ms = 40;
    return ep;
}

hash_table* make_set(std::initializer_list<const char*> names) {
    hash_table* set = hash_table_create_string(2);
    for (const char* n : names) {
        char* copy = strdup(n);
        hash_table_insert(set, copy, copy);
    }
    return set;
}

// A configuration with the given endpoints set (nullptr: not set) and its
// slots created.
server_config* make_config(const char* primary, const char* secondary, const char* fallback,
                           const char* fallback2) {
    server_config* c = server_config_new();
    endpoint e;
    if (primary) {
        e = make_endpoint(primary);
        EXPECT_EQ(0u, server_config_set_primary(c, &e));
    }
    if (secondary) {
        e = make_endpoint(secondary);
        EXPECT_EQ(0u, server_config_set_secondary(c, &e));
    }
    endpoint f1 = make_endpoint(fallback ? fallback : "x");
    endpoint f2 = make_endpoint(fallback2 ? fallback2 : "x");
    EXPECT_EQ(0u,
              server_config_set_fallback(c, fallback ? &f1 : nullptr, fallback2 ? &f2 : nullptr));
    return c;
}

// ------------------------------------------------------------ identity

TEST_F(Settings, IdentityLines) {
    struct Case {
        const char* uuid;
        const char* client_id;
        u32 rc;
        std::string text;
    };
    const Case cases[] = {
        {kUuid, "abcdefghij", 0,
         std::string("X-Tarvex-UUID: ") + kUuid + "\r\nX-Tarvex-ClientID: abcdefghij\r\n"},
        {kUuid, nullptr, 0, std::string("X-Tarvex-UUID: ") + kUuid + "\r\n"},
        {nullptr, "id", 0, "X-Tarvex-ClientID: id\r\n"},
        // A uuid of any other length gives no line.
        {"0123456789abcdef0123456789abcdef012", nullptr, 0, ""},
        {"0123456789abcdef0123456789abcdef01234", "id", 0, "X-Tarvex-ClientID: id\r\n"},
        {nullptr, nullptr, 2, ""},
        {"", "", 2, ""},
    };
    for (const Case& c : cases) {
        set_identity(c.uuid, c.client_id);
        char* text = nullptr;
        u32 len = 12345;
        ASSERT_EQ(c.rc, identity_headers_build(&text, &len)) << (c.uuid ? c.uuid : "-");
        if (c.rc != 0) {
            EXPECT_EQ(nullptr, text);
            EXPECT_EQ(12345u, len);
            continue;
        }
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(c.text.size(), len);
        EXPECT_EQ(c.text, std::string(text));
        free(text);
    }
    set_identity(kUuid, "abcdefghij");
    char* text = nullptr;
    u32 len = 0;
    ASSERT_EQ(0u, identity_headers_build(&text, &len));
    EXPECT_EQ(53u + 31u, len);
    free(text);
}

TEST_F(Settings, NewFromSettingsWithoutIdentityOrProxy) {
    server_config* c = server_config_new_from_settings();
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(nullptr, c->headers);
    EXPECT_EQ(0u, c->headers_len);
    EXPECT_EQ(nullptr, c->proxy.proxy);
    EXPECT_EQ(0xFFFFFFFFu, c->proxy.addr.addr);
    server_config_unref(c);
}

TEST_F(Settings, ProxyRecordFromSettings) {
    proxy_record r;
    proxy_record_init(&r);
    r.proxy = strdup("old:1");
    r.scheme = PROXY_SCHEME_NTLM;
    r.addr.addr = 0x0A000001;
    u8* line = (u8*)malloc(4);
    memcpy(line, "line", 4);
    r.auth_line = refbuf_new(line, 4);

    // Without "ProxyName" the record is left as it is.
    set_proxy(nullptr, "u", "p");
    EXPECT_EQ(22u, proxy_record_from_settings(&r));
    EXPECT_STREQ("old:1", r.proxy);
    EXPECT_EQ((u32)PROXY_SCHEME_NTLM, r.scheme);

    set_proxy("proxy.example:3128", "user", nullptr);
    EXPECT_EQ(0u, proxy_record_from_settings(&r));
    EXPECT_STREQ("proxy.example:3128", r.proxy);
    EXPECT_STREQ("user", r.user);
    EXPECT_EQ(nullptr, r.password);
    EXPECT_EQ(0u, r.scheme);
    EXPECT_EQ(nullptr, r.auth_line);
    EXPECT_EQ(2u, r.addr.family);
    EXPECT_EQ(0u, r.addr.port);
    EXPECT_EQ(0xFFFFFFFFu, r.addr.addr);
    proxy_record_release(&r);
}

// ------------------------------------------------------------ construction

TEST(ServerConfig, FreshDefaults) {
    server_config* c = server_config_new();
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(&c->links, c->links.next);
    for (int i = 0; i < CONFIG_SLOT_COUNT; i++) EXPECT_EQ(nullptr, c->slots[i]);
    for (int i : {CONFIG_PRIMARY, CONFIG_SECONDARY}) {
        const endpoint& e = c->endpoints[i];
        EXPECT_EQ(nullptr, e.host);
        EXPECT_EQ(2u, e.addr.family);
        EXPECT_EQ(0xFFFFFFFFu, e.addr.addr);
        EXPECT_EQ(80u, e.http_port);
        EXPECT_EQ(443u, e.https_port);
    }
    static const endpoint zero = {};
    for (int i : {CONFIG_FALLBACK, CONFIG_FALLBACK2})
        EXPECT_EQ(0, memcmp(&zero, &c->endpoints[i], sizeof zero));
    EXPECT_EQ(0xFFFFFFFFu, c->proxy.addr.addr);
    EXPECT_EQ(5u, c->benchmark_threshold);
    EXPECT_EQ(10u, c->disable_threshold);
    EXPECT_EQ(1u, c->refs);
    EXPECT_EQ(0u, c->usable);
    EXPECT_EQ(107u, server_config_ready(c));
    server_config_unref(c);
}

TEST(ServerConfig, Setters) {
    server_config* c = server_config_new();
    endpoint e = make_endpoint("primary.example");
    ASSERT_EQ(0u, server_config_set_primary(c, &e));
    EXPECT_NE(e.host, c->endpoints[CONFIG_PRIMARY].host);
    EXPECT_STREQ("primary.example", c->endpoints[CONFIG_PRIMARY].host);
    EXPECT_EQ(8080u, c->endpoints[CONFIG_PRIMARY].http_port);
    EXPECT_EQ(40u, c->endpoints[CONFIG_PRIMARY].response_time_ms);

    // An endpoint without a host is refused and leaves no stale length.
    endpoint none = make_endpoint("abc");
    none.host = nullptr;
    EXPECT_EQ(12u, server_config_set_secondary(c, &none));
    EXPECT_EQ(0u, c->endpoints[CONFIG_SECONDARY].host_length);

    // A failed first fallback keeps the second from being applied.
    endpoint f2 = make_endpoint("f2");
    EXPECT_EQ(12u, server_config_set_fallback(c, &none, &f2));
    EXPECT_EQ(nullptr, c->endpoints[CONFIG_FALLBACK2].host);

    EXPECT_EQ(0u, server_config_set_domain(c, "cert.example"));
    EXPECT_STREQ("cert.example", c->domain);
    EXPECT_EQ(0u, server_config_set_domain(c, ""));
    EXPECT_EQ(nullptr, c->domain);
    EXPECT_EQ(0u, server_config_set_domain(c, "x"));
    EXPECT_EQ(0u, server_config_set_domain(c, nullptr));
    EXPECT_EQ(nullptr, c->domain);

    EXPECT_EQ(0u, server_config_set_headers(c, "A: b\r\n", 6));
    EXPECT_EQ(6u, c->headers_len);
    EXPECT_STREQ("A: b\r\n", c->headers);
    server_config_unref(c);
    EXPECT_EQ(107u, server_config_ready(nullptr));
}

// ------------------------------------------------------------ slots

TEST(ServerConfigSlots, CreateWithoutPrimaryHostCreatesNothing) {
    server_config* c = make_config(nullptr, "s", "f", nullptr);
    EXPECT_EQ(22u, server_config_create_slots(c));
    EXPECT_EQ(0u, c->usable);
    for (int i = 0; i < CONFIG_SLOT_COUNT; i++) EXPECT_EQ(nullptr, c->slots[i]);
    server_config_unref(c);
}

TEST(ServerConfigSlots, CreateSetsBitsAndFlags) {
    server_config* only = make_config("p", nullptr, nullptr, nullptr);
    ASSERT_EQ(0u, server_config_create_slots(only));
    EXPECT_EQ(1u, only->usable);
    EXPECT_NE(nullptr, only->slots[CONFIG_PRIMARY]);
    EXPECT_EQ(nullptr, only->slots[CONFIG_SECONDARY]);
    EXPECT_EQ(nullptr, only->slots[CONFIG_FALLBACK]);
    server_config_unref(only);

    server_config* c = make_config("p", "s", "f", "g");
    ASSERT_EQ(0u, server_config_create_slots(c));
    EXPECT_EQ(3u, c->usable);
    const u32 flags[] = {0, SLOT_SECONDARY, SLOT_FALLBACK, SLOT_SECONDARY | SLOT_FALLBACK};
    for (int i = 0; i < CONFIG_SLOT_COUNT; i++) {
        ASSERT_NE(nullptr, c->slots[i]);
        EXPECT_EQ(flags[i], c->slots[i]->flags) << i;
        EXPECT_EQ(c, c->slots[i]->config);
        EXPECT_EQ(&c->endpoints[i], c->slots[i]->ep);
    }
    server_config_close_slots(c, 0);
    for (int i = 0; i < CONFIG_SLOT_COUNT; i++) EXPECT_EQ(flags[i], c->slots[i]->flags);
    server_config_close_slots(c, SLOT_CLOSING);
    for (int i = 0; i < CONFIG_SLOT_COUNT; i++)
        EXPECT_EQ(flags[i] | SLOT_CLOSING, c->slots[i]->flags);
    server_config_unref(c);
}

TEST(ServerConfigSlots, PickByServiceSets) {
    struct Case {
        bool local, remote, fallback;
        const char* path;
        u32 rc;
        int first, second;  // slot index, -1 for none
    };
    const Case cases[] = {
        // Remote set {scan}: the name alone and behind "batch/" go to the
        // fallback tier; "batch/" and "batch" do not.
        {false, true, true, "scan", 0, CONFIG_FALLBACK, CONFIG_FALLBACK2},
        {false, true, true, "batch/scan", 0, CONFIG_FALLBACK, CONFIG_FALLBACK2},
        {false, true, true, "batch/", 0, CONFIG_PRIMARY, CONFIG_SECONDARY},
        {false, true, true, "batch", 0, CONFIG_PRIMARY, CONFIG_SECONDARY},
        {false, true, true, "scanner", 0, CONFIG_PRIMARY, CONFIG_SECONDARY},
        {false, true, false, "scan", 64, -1, -1},
        // Local set {a}: a is local, b is served nowhere.
        {true, false, true, "a", 0, CONFIG_PRIMARY, CONFIG_SECONDARY},
        {true, false, true, "batch/a", 0, CONFIG_PRIMARY, CONFIG_SECONDARY},
        {true, false, true, "b", 2, -1, -1},
        // Both sets: remote wins, then local, else nowhere.
        {true, true, true, "scan", 0, CONFIG_FALLBACK, CONFIG_FALLBACK2},
        {true, true, true, "a", 0, CONFIG_PRIMARY, CONFIG_SECONDARY},
        {true, true, true, "b", 2, -1, -1},
        // No sets: every path goes to the primary tier.
        {false, false, true, "anything", 0, CONFIG_PRIMARY, CONFIG_SECONDARY},
    };
    for (const Case& k : cases) {
        server_config* c =
            make_config("p", "s", k.fallback ? "f" : nullptr, k.fallback ? "g" : nullptr);
        ASSERT_EQ(0u, server_config_create_slots(c));
        if (k.local) c->local_services = make_set({"a"});
        if (k.remote) c->remote_services = make_set({"scan"});
        server_slot* first = (server_slot*)1;
        server_slot* second = (server_slot*)1;
        EXPECT_EQ(k.rc, server_config_pick_slots(c, k.path, &first, &second)) << k.path;
        EXPECT_EQ(k.first < 0 ? nullptr : c->slots[k.first], first) << k.path;
        EXPECT_EQ(k.second < 0 ? nullptr : c->slots[k.second], second) << k.path;
        server_config_unref(c);
    }
}

TEST(ServerConfigSlots, PickByUsableBits) {
    server_config* c = make_config("p", "s", nullptr, nullptr);
    ASSERT_EQ(0u, server_config_create_slots(c));
    server_slot* p = c->slots[CONFIG_PRIMARY];
    server_slot* s = c->slots[CONFIG_SECONDARY];
    struct Case {
        u32 bits;
        server_slot* first;
        server_slot* second;
    };
    const Case cases[] = {{3, p, s}, {1, p, nullptr}, {2, s, nullptr}, {0, p, nullptr}};
    for (const Case& k : cases) {
        c->usable = k.bits;
        server_slot* first = nullptr;
        server_slot* second = nullptr;
        EXPECT_EQ(0u, server_config_pick_slots(c, "q", &first, &second)) << k.bits;
        EXPECT_EQ(k.first, first) << k.bits;
        EXPECT_EQ(k.second, second) << k.bits;
    }
    server_config_unref(c);

    // No slots at all.
    server_config* empty = server_config_new();
    server_slot* first = (server_slot*)1;
    server_slot* second = (server_slot*)1;
    EXPECT_EQ(64u, server_config_pick_slots(empty, "q", &first, &second));
    EXPECT_EQ(nullptr, first);
    EXPECT_EQ(nullptr, second);
    server_config_unref(empty);
}

TEST(ServerConfigSlots, DisableCountsWhatIsLeft) {
    server_config* c = make_config("p", "s", "f", "g");
    ASSERT_EQ(0u, server_config_create_slots(c));
    EXPECT_EQ(2u, server_config_disable_slot(c, c->slots[CONFIG_FALLBACK]));
    EXPECT_EQ(3u, c->usable);
    EXPECT_EQ(1u, server_config_disable_slot(c, c->slots[CONFIG_PRIMARY]));
    EXPECT_EQ(0u, server_config_ready(c));
    EXPECT_EQ(0u, server_config_disable_slot(c, c->slots[CONFIG_SECONDARY]));
    EXPECT_EQ(107u, server_config_ready(c));
    EXPECT_EQ(0u, server_config_disable_slot(c, c->slots[CONFIG_FALLBACK2]));
    // Both disabled: local paths still reach the primary slot.
    server_slot* first = nullptr;
    server_slot* second = nullptr;
    EXPECT_EQ(0u, server_config_pick_slots(c, "q", &first, &second));
    EXPECT_EQ(c->slots[CONFIG_PRIMARY], first);
    EXPECT_EQ(nullptr, second);
    server_config_unref(c);
}

// ------------------------------------------------------------ copies

server_config* rich_source() {
    server_config* src = make_config("p.example", "s.example", "f.example", "g.example");
    src->benchmark_threshold = 7;
    src->disable_threshold = 0;
    src->remote_services = make_set({"scan", "batch/x"});
    server_config_set_domain(src, "cert.example");
    server_config_set_headers(src, "Old: line\r\n", 11);
    src->proxy.proxy = strdup("proxy:3128");
    src->proxy.user = strdup("u");
    src->proxy.password = strdup("secret");
    src->proxy.addr.addr = 0x0200000A;
    src->proxy.scheme = PROXY_SCHEME_BASIC;
    u8* line = (u8*)malloc(24);
    memcpy(line, "Proxy-Authorization: x\r\n", 24);
    src->proxy.auth_line = refbuf_new(line, 24);
    EXPECT_EQ(0u, server_config_create_slots(src));
    return src;
}

TEST_F(Settings, CloneCopiesEverythingButSlotsAndIdentity) {
    set_identity(kUuid, nullptr);
    server_config* src = rich_source();
    server_config* c = server_config_clone(src);
    ASSERT_NE(nullptr, c);
    server_config_unref(src);  // the copy shares nothing with its source

    EXPECT_EQ(1u, c->refs);
    EXPECT_EQ(0u, c->usable);
    for (int i = 0; i < CONFIG_SLOT_COUNT; i++) EXPECT_EQ(nullptr, c->slots[i]);
    EXPECT_STREQ("p.example", c->endpoints[CONFIG_PRIMARY].host);
    EXPECT_STREQ("s.example", c->endpoints[CONFIG_SECONDARY].host);
    EXPECT_STREQ("f.example", c->endpoints[CONFIG_FALLBACK].host);
    EXPECT_STREQ("g.example", c->endpoints[CONFIG_FALLBACK2].host);
    EXPECT_EQ(8080u, c->endpoints[CONFIG_PRIMARY].http_port);
    EXPECT_EQ(7u, c->benchmark_threshold);
    EXPECT_EQ(0u, c->disable_threshold);
    EXPECT_STREQ("cert.example", c->domain);
    // The remote set is kept although there is no local set.
    EXPECT_EQ(nullptr, c->local_services);
    ASSERT_NE(nullptr, c->remote_services);
    EXPECT_EQ(1u, service_set_match(c->remote_services, "scan"));
    EXPECT_EQ(1u, service_set_match(c->remote_services, "batch/x"));
    EXPECT_EQ(0u, service_set_match(c->remote_services, "x"));
    EXPECT_STREQ("proxy:3128", c->proxy.proxy);
    EXPECT_STREQ("u", c->proxy.user);
    EXPECT_STREQ("secret", c->proxy.password);
    EXPECT_EQ(0x0200000Au, c->proxy.addr.addr);
    EXPECT_EQ((u32)PROXY_SCHEME_BASIC, c->proxy.scheme);
    ASSERT_NE(nullptr, c->proxy.auth_line);
    EXPECT_EQ(1u, c->proxy.auth_line->refs);
    EXPECT_EQ(0, memcmp("Proxy-Authorization: x\r\n", c->proxy.auth_line->data, 24));
    // Identity lines come from the current settings, not from the source.
    EXPECT_EQ(std::string("X-Tarvex-UUID: ") + kUuid + "\r\n", std::string(c->headers));
    server_config_unref(c);
}

TEST_F(Settings, CloneWithoutAnyIdentityHasNoIdentityLines) {
    set_identity(nullptr, nullptr);
    server_config* src = rich_source();
    server_config* c = server_config_clone(src);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(nullptr, c->headers);
    EXPECT_EQ(0u, c->headers_len);
    EXPECT_STREQ("p.example", c->endpoints[CONFIG_PRIMARY].host);
    server_config_unref(c);
    server_config_unref(src);
}

TEST(ServerConfigCopy, ProxyCopyHoldsOnlyProxyAndIdentity) {
    server_config* src = rich_source();
    server_config* c = server_config_proxy_copy(src);
    ASSERT_NE(nullptr, c);
    server_config_unref(src);
    EXPECT_STREQ("proxy:3128", c->proxy.proxy);
    EXPECT_STREQ("secret", c->proxy.password);
    ASSERT_NE(nullptr, c->proxy.auth_line);
    EXPECT_EQ(24u, c->proxy.auth_line->len);
    EXPECT_EQ(11u, c->headers_len);
    EXPECT_STREQ("Old: line\r\n", c->headers);
    EXPECT_EQ(nullptr, c->endpoints[CONFIG_PRIMARY].host);
    EXPECT_EQ(nullptr, c->domain);
    EXPECT_EQ(nullptr, c->remote_services);
    EXPECT_EQ(5u, c->benchmark_threshold);
    EXPECT_EQ(10u, c->disable_threshold);
    for (int i = 0; i < CONFIG_SLOT_COUNT; i++) EXPECT_EQ(nullptr, c->slots[i]);
    server_config_unref(c);
}

// ------------------------------------------------------------ references

TEST(ServerConfigRefs, CountsUnderConcurrentHolders) {
    server_config* c = make_config("p", nullptr, nullptr, nullptr);
    ASSERT_EQ(0u, server_config_create_slots(c));
    EXPECT_EQ(2u, server_config_ref(c));
    EXPECT_EQ(1u, server_config_unref(c));

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([c] {
            for (int i = 0; i < 2000; i++) {
                server_config_ref(c);
                server_config_unref(c);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(1u, c->refs);
    // The last reference frees the configuration with its slots.
    EXPECT_EQ(0u, server_config_unref(c));
}

}  // namespace
