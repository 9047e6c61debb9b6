// A client's own server (option 28), and the client's flag setters.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "config/server_config.h"
#include "config/settings_block.h"
#include "engine/client.h"
#include "runtime/runtime.h"
#include "support/engine_fixture.h"
#include "support/eventually.h"
#include "support/fake_slots.h"
#include "support/scratch_dir.h"
#include "tarvex.h"
#include "transport/server_slot.h"
#include "transport/testing.h"

namespace {

TEST(PortParse, CanonicalDecimalOnly) {
    struct port_case {
        const char* text;
        int ok;
        u16 port;
    } cases[] = {
        {"8080", 1, 8080}, {"65535", 1, 65535}, {"0", 1, 0},     {"1", 1, 1},      {"08080", 0, 0},
        {"+80", 0, 0},     {"-1", 0, 0},        {"70000", 0, 0}, {"65536", 0, 0},  {"", 0, 0},
        {" 80", 0, 0},     {"80 ", 0, 0},       {"8o", 0, 0},    {"123456", 0, 0}, {"00", 0, 0},
    };
    for (const port_case& c : cases) {
        u16 port = 7;
        EXPECT_EQ(port_parse(c.text, &port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

// Whether the slot has been set closing, under its lock.
bool slot_closing(server_slot* slot) {
    os_lock_enter(slot->lock);
    bool closing = (slot->flags & SLOT_CLOSING) != 0;
    os_lock_leave(slot->lock);
    return closing;
}

bool wait_closing(server_slot* slot) {
    return eventually([&] { return slot_closing(slot); }, std::chrono::seconds(10),
                      std::chrono::milliseconds(10));
}

server_config* fixed_config_of(client_ctx* client) {
    os_lock_enter(client->lock);
    server_config* config = client->fixed_config;
    os_lock_leave(client->lock);
    return config;
}

class FixedServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_attach();
        test_config_clear();
        fake_slots_install();
        // Names are looked up in a resolver configuration without any name
        // server, so no lookup leaves the machine.
        write_file(scratch.path("resolv.conf"), "");
        resolver_test_set_conf_path(scratch.path("resolv.conf").c_str());
        ASSERT_EQ(tarvex_init(&client), 0);
    }
    void TearDown() override {
        if (client) tarvex_uninit(client);
        resolver_test_set_conf_path(nullptr);
        fake_slots_uninstall();
        os_lock_enter(global_lock);
        proxy_name_set(nullptr);
        os_lock_leave(global_lock);
    }
    ScratchDir scratch;
    tarvex_client* client = nullptr;
};

TEST_F(FixedServerTest, RefusedTexts) {
    struct refused {
        const char* text;
        u32 rc;
    } cases[] = {
        {"127.1.2.3:08080", 22},
        {"127.1.2.3:+80", 22},
        {"127.1.2.3:70000", 22},
        {"127.1.2.3:", 22},
        {":8080", 22},
        {"127.1.2.3:80:1", 22},
        {"", 22},
        // Bytes that cannot stand in a host name: refused before any lookup.
        {"a\r\nb:80", 22},
        {"a b", 22},
        {"h\x80st:80", 22},
        {"\x7f", 22},
        {"a\tb", 22},
        // Not dotted addresses: names, which find no name server here.
        {"server.invalid", 10005},
        {"127.1.2.300", 10005},
        {"127.1.2.3.4:80", 10005},
    };
    for (const refused& c : cases) {
        EXPECT_EQ(client_fixed_server_set(client, c.text), c.rc) << c.text;
        EXPECT_EQ(fixed_config_of(client), nullptr) << c.text;
    }
    std::string longest = "127.1.2.3:" + std::string(511 - 10, '0');
    EXPECT_EQ(client_fixed_server_set(client, longest.c_str()), 22u);  // a bad port, not too long
    std::string too_long = "127.1.2.3:8080" + std::string(512 - 14, ' ');
    EXPECT_EQ(client_fixed_server_set(client, too_long.c_str()), 22u);
}

TEST_F(FixedServerTest, PortGivesTheHttpPortOnlyAndNoProxy) {
    os_lock_enter(global_lock);
    proxy_name_set("proxy.example:3128");
    os_lock_leave(global_lock);
    struct accepted {
        const char* text;
        u16 http;
    } cases[] = {{"127.1.2.3:8080", 8080}, {"127.1.2.3", 80}};
    for (const accepted& c : cases) {
        ASSERT_EQ(client_fixed_server_set(client, c.text), 0u) << c.text;
        server_config* config = fixed_config_of(client);
        ASSERT_NE(config, nullptr);
        const endpoint& ep = config->endpoints[CONFIG_PRIMARY];
        EXPECT_STREQ(ep.host, "127.1.2.3");
        EXPECT_EQ(ep.http_port, c.http) << c.text;
        EXPECT_EQ(ep.https_port, 443) << c.text;
        const u8 expected[4] = {127, 1, 2, 3};
        EXPECT_EQ(memcmp(&ep.addr.addr, expected, 4), 0);
        EXPECT_EQ(config->proxy.proxy, nullptr);
        EXPECT_EQ(config->proxy.addr.addr, (u32)IPV4_ADDR_UNRESOLVED);
        EXPECT_NE(config->slots[CONFIG_PRIMARY], nullptr);
    }
}

TEST_F(FixedServerTest, QueriesUseTheFixedServerWithoutAConfiguration) {
    ASSERT_EQ(client_fixed_server_set(client, "127.1.2.3:8080"), 0u);
    server_config* config = fixed_config_of(client);
    fake_plan ok;
    fake_slots_plan(config->slots[CONFIG_PRIMARY], ok);
    tarvex_query q = {};
    q.path = "svc";
    tarvex_response* out = nullptr;
    ASSERT_EQ(tarvex_ask(client, &q, &out), 0);
    tarvex_free_response(out);
    client_tls_set(client, 1);
    ASSERT_EQ(tarvex_ask(client, &q, &out), 0);
    tarvex_free_response(out);
    std::vector<fake_send> sends = fake_slots_sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].slot, config->slots[CONFIG_PRIMARY]);
    EXPECT_EQ(sends[0].tls, 0u);
    EXPECT_EQ(sends[1].slot, config->slots[CONFIG_PRIMARY]);
    EXPECT_EQ(sends[1].tls, 1u);
}

TEST_F(FixedServerTest, ReplacedAndDestroyedConfigurationsAreClosed) {
    ASSERT_EQ(client_fixed_server_set(client, "127.1.2.3:8080"), 0u);
    server_config* first = fixed_config_of(client);
    server_config_ref(first);
    ASSERT_EQ(client_fixed_server_set(client, "127.1.2.4"), 0u);
    server_config* second = fixed_config_of(client);
    ASSERT_NE(second, first);
    EXPECT_TRUE(wait_closing(first->slots[CONFIG_PRIMARY]));
    server_config_unref(first);

    server_config_ref(second);
    EXPECT_FALSE(slot_closing(second->slots[CONFIG_PRIMARY]));
    tarvex_uninit(client);
    client = nullptr;
    EXPECT_TRUE(slot_closing(second->slots[CONFIG_PRIMARY]));
    server_config_unref(second);
}

TEST_F(FixedServerTest, PlainAllowed) {
    struct flag_case {
        u32 tls, plain, allowed;
    } cases[] = {{0, 0, 1}, {1, 0, 0}, {1, 1, 1}, {0, 1, 1}};
    for (const flag_case& c : cases) {
        client_tls_set(client, c.tls);
        client_plain_uploads_set(client, c.plain);
        EXPECT_EQ(client_plain_allowed(client), c.allowed) << c.tls << c.plain;
    }
}

}  // namespace
