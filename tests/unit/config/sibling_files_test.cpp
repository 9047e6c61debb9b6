// The "client_id", "uuid" and "ipv4" files beside the settings file, and
// the first configuration built from the remembered address.
#include <gtest/gtest.h>

#include <event2/util.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/last_ip_bootstrap.h"
#include "config/server_config.h"
#include "config/settings_block.h"
#include "config/settings_file.h"
#include "config/sibling_files.h"
#include "engine/config_install.h"
#include "runtime/runtime.h"
#include "support/library_state.h"
#include "support/scratch_dir.h"
#include "tarvex.h"

namespace {

// What the first client's init does with the bootstrap: the configuration
// it builds becomes the current one. global_lock held.
u32 bootstrap() {
    server_config* made = nullptr;
    u32 rc = last_ip_bootstrap(&made);
    if (rc == 0) {
        current_config = made;
    } else {
        EXPECT_EQ(nullptr, made);
    }
    return rc;
}

std::string text_or_null(const char* s) { return s ? s : "<null>"; }

class SiblingFiles : public ::testing::Test {
protected:
    void SetUp() override {
        test_settings_reset();
        test_configs_drop();
    }
    void TearDown() override {
        test_configs_drop();
        test_settings_reset();
    }
    // Loads dir/lib.ini (written with the given text) as the settings file.
    u32 load(const ScratchDir& d, const std::string& ini = "UseLastIP = 1\n") {
        write_file(d.path("lib.ini"), ini);
        os_lock_enter(global_lock);
        u32 r = config_file_set(d.path("lib.ini").c_str());
        os_lock_leave(global_lock);
        return r;
    }
    std::string client_id() {
        os_lock_enter(global_lock);
        std::string s = text_or_null(process_settings.client_id);
        os_lock_leave(global_lock);
        return s;
    }
    std::string uuid() {
        os_lock_enter(global_lock);
        std::string s = text_or_null(process_settings.uuid);
        os_lock_leave(global_lock);
        return s;
    }
    ScratchDir dir;
};

TEST_F(SiblingFiles, ClientIdIsUsedOnlyWhenItFitsAndIsSafe) {
    struct Case {
        const char* name;
        std::string content;
        bool used;
    };
    const Case cases[] = {
        {"plain", "client-7", true},
        {"2048 bytes", std::string(2048, 'c'), true},
        {"2049 bytes", std::string(2049, 'c'), false},
        {"ends in CR LF", "client-7\r\n", false},
        {"ends in LF", "client-7\n", false},
        {"folded", "client\r\n 7", true},
        {"not ASCII", "client-\xC3\xA9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_settings_reset();
        ScratchDir d;
        write_file(d.path("lib.client_id"), c.content);
        ASSERT_EQ(0u, load(d));
        EXPECT_EQ(c.used ? c.content : std::string("<null>"), client_id());
    }
}

TEST_F(SiblingFiles, UuidIsReadOnlyWhileNoneIsKnown) {
    const std::string first = "11111111-2222-3333-4444-555555555555";
    write_file(dir.path("lib.uuid"), first);
    write_file(dir.path("lib.client_id"), "first-id");
    ASSERT_EQ(0u, load(dir));
    EXPECT_EQ(first, uuid());
    EXPECT_EQ("first-id", client_id());

    // Another settings file in another folder: its client identifier
    // replaces the stored one, its uuid is not read.
    ScratchDir other;
    write_file(other.path("lib.uuid"), "99999999-2222-3333-4444-555555555555");
    write_file(other.path("lib.client_id"), "second-id");
    ASSERT_EQ(0u, load(other));
    EXPECT_EQ(first, uuid());
    EXPECT_EQ("second-id", client_id());

    // A missing client_id file leaves the stored identifier alone.
    ScratchDir third;
    ASSERT_EQ(0u, load(third));
    EXPECT_EQ("second-id", client_id());
}

// Without a loaded settings file nothing is read, written or deleted.
TEST_F(SiblingFiles, NothingWithoutASettingsFile) {
    EXPECT_EQ(22u, last_ip_file_read(nullptr));
    EXPECT_EQ(22u, last_ip_file_write("127.1.2.3"));
    last_ip_file_delete();
    os_lock_enter(global_lock);
    EXPECT_EQ(22u, bootstrap());
    os_lock_leave(global_lock);
    EXPECT_EQ(nullptr, current_config);
}

TEST_F(SiblingFiles, LastIpReadAcceptsOnlyAWholeAddress) {
    ASSERT_EQ(0u, load(dir));
    struct Case {
        std::string content;  // "<none>": no file
        u32 result;
    };
    const Case cases[] = {
        {"1.2.3.4", 0},
        {"127.100.100.200", 0},
        {"1.2.3.4\n", 22},
        {"1.2.3.4 ", 22},
        {"1.2.3", 22},
        {"1.2.3.256", 22},
        {"1.2.3.4.5", 22},
        {"0.0.0.0", 22},
        {"255.255.255.255", 22},
        {"", 22},
        {std::string(20, '1'), 22},              // the size is accepted
        {"1.2.3.4" + std::string(14, ' '), 75},  // 21 bytes
        {"<none>", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.content + "\"");
        if (c.content == "<none>")
            last_ip_file_delete();
        else
            write_file(dir.path("lib.ipv4"), c.content);
        char* text = nullptr;
        EXPECT_EQ(c.result, last_ip_file_read(&text));
        if (c.result == 0) {
            ASSERT_NE(nullptr, text);
            EXPECT_EQ(c.content, text);
        } else {
            EXPECT_EQ(nullptr, text);
        }
        free(text);
    }
}

TEST_F(SiblingFiles, LastIpWriteRefusesWhatCouldNotBeReadBack) {
    ASSERT_EQ(0u, load(dir));
    struct Case {
        const char* text;
        u32 result;
    };
    const Case cases[] = {
        {"1.2.3.4", 0}, {"127.100.100.200", 0}, {"127.100.100.2000", 22}, {"1.2.3.", 22},
        {"", 22},       {"0.0.0.0", 22},        {"255.255.255.255", 22},  {"1.2.3.4\n", 22},
        {nullptr, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text_or_null(c.text));
        write_file(dir.path("lib.ipv4"), "127.9.9.9");
        EXPECT_EQ(c.result, last_ip_file_write(c.text));
        EXPECT_EQ(c.result == 0 ? c.text : "127.9.9.9", read_file(dir.path("lib.ipv4")));
        EXPECT_EQ((std::vector<std::string>{"lib.ini", "lib.ipv4"}), dir.entries())
            << "no temporary file is left";
    }
    last_ip_file_delete();
    EXPECT_EQ((std::vector<std::string>{"lib.ini"}), dir.entries());
}

// ---------------------------------------------------------------- bootstrap

u32 ipv4(const char* text) {
    u32 addr = 0;
    EXPECT_EQ(1, evutil_inet_pton(IPV4_FAMILY_INET, text, &addr));
    return addr;
}

TEST_F(SiblingFiles, BootstrapBuildsAOneServerConfiguration) {
    write_file(dir.path("lib.ipv4"), "127.20.30.40");
    write_file(dir.path("lib.client_id"), "id-1");
    ASSERT_EQ(0u, load(dir, "BootstrapServer = boot.example\n"));
    os_lock_enter(global_lock);
    EXPECT_EQ(0u, bootstrap());
    server_config* c = current_config;
    os_lock_leave(global_lock);
    ASSERT_NE(nullptr, c);
    const endpoint& p = c->endpoints[CONFIG_PRIMARY];
    EXPECT_STREQ("boot.example", p.host);
    EXPECT_EQ(12u, p.host_length);
    EXPECT_EQ(IPV4_FAMILY_INET, p.addr.family);
    const u8* port = reinterpret_cast<const u8*>(&p.addr.port);
    EXPECT_EQ(0, port[0]);
    EXPECT_EQ(80, port[1]) << "port 80 in network order";
    EXPECT_EQ(ipv4("127.20.30.40"), p.addr.addr);
    EXPECT_EQ(80, p.http_port);
    EXPECT_EQ(443, p.https_port);
    EXPECT_NE(nullptr, c->slots[CONFIG_PRIMARY]);
    EXPECT_EQ((u32)CONFIG_USABLE_PRIMARY, c->usable);
    EXPECT_EQ(nullptr, c->slots[CONFIG_SECONDARY]);
    ASSERT_NE(nullptr, c->headers);
    EXPECT_EQ("X-Tarvex-ClientID: id-1\r\n", std::string(c->headers, c->headers_len));
    EXPECT_EQ(IPV4_ADDR_UNRESOLVED, c->proxy.addr.addr);
    EXPECT_EQ("127.20.30.40", read_file(dir.path("lib.ipv4"))) << "not rewritten";
}

// Without a server name no slot can be made for the address: nothing is
// installed, so that queries wait for the first configuration pass instead
// of finding a configuration that serves nothing.
TEST_F(SiblingFiles, NoBootstrapWithoutABootstrapServer) {
    write_file(dir.path("lib.ipv4"), "127.20.30.40");
    ASSERT_EQ(0u, load(dir));
    os_lock_enter(global_lock);
    EXPECT_EQ(22u, bootstrap());
    EXPECT_EQ(nullptr, current_config);
    os_lock_leave(global_lock);
}

TEST_F(SiblingFiles, NoBootstrapFromABadFile) {
    write_file(dir.path("lib.ipv4"), "127.20.30.40\r\n");
    ASSERT_EQ(0u, load(dir, "BootstrapServer = boot.example\n"));
    os_lock_enter(global_lock);
    EXPECT_EQ(22u, bootstrap());
    EXPECT_EQ(nullptr, current_config);
    os_lock_leave(global_lock);
}

// With "enforceSSL" on, the next installation deletes the file, and a later
// process finds nothing to start from.
TEST_F(SiblingFiles, EnforcedTlsDeletesTheRememberedAddress) {
    write_file(dir.path("lib.ipv4"), "127.20.30.40");
    ASSERT_EQ(0u, load(dir, "BootstrapServer = boot.example\n"));
    os_lock_enter(global_lock);
    process_settings.enforce_ssl = 1;
    os_lock_leave(global_lock);
    server_config* c = server_config_new();
    endpoint ep = c->endpoints[CONFIG_PRIMARY];
    ep.host = const_cast<char*>("a.example");
    ep.host_length = 9;
    ep.addr.addr = ipv4("127.1.1.1");
    ASSERT_EQ(0u, server_config_set_primary(c, &ep));
    config_install(c);
    EXPECT_EQ("<missing>", read_file(dir.path("lib.ipv4")));

    test_configs_drop();
    os_lock_enter(global_lock);
    EXPECT_EQ(22u, bootstrap());
    os_lock_leave(global_lock);
}

}  // namespace

// The first client starts from the remembered address only when nothing
// else decides the server: no configuration yet, "UseLastIP" on, no proxy.
TEST(LastIpFirstClient, BootstrapsOnlyWhenNothingElseDecides) {
    struct Case {
        const char* name;
        u8 use_last_ip;
        const char* proxy;
        bool installed_before;
        bool bootstrapped;
    };
    const Case cases[] = {
        {"first client", 1, nullptr, false, true},
        {"remembering off", 0, nullptr, false, false},
        {"proxy set", 1, "127.0.0.1:3128", false, false},
        {"configuration present", 1, nullptr, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_settings_reset();
        test_configs_drop();
        ScratchDir d;
        write_file(d.path("lib.ini"), "BootstrapServer = boot.example\n");
        write_file(d.path("lib.ipv4"), "127.20.30.40");
        os_lock_enter(global_lock);
        EXPECT_EQ(0u, config_file_set(d.path("lib.ini").c_str()));
        process_settings.use_last_ip = c.use_last_ip;
        if (c.proxy) {
            EXPECT_EQ(0u, proxy_name_set(c.proxy));
        }
        server_config* before = c.installed_before ? server_config_new() : nullptr;
        current_config = before;
        os_lock_leave(global_lock);

        tarvex_client* client = nullptr;
        ASSERT_EQ(0, tarvex_init(&client));
        os_lock_enter(global_lock);
        server_config* now = current_config;
        os_lock_leave(global_lock);
        if (c.bootstrapped) {
            ASSERT_NE(nullptr, now);
            EXPECT_EQ(ipv4("127.20.30.40"), now->endpoints[CONFIG_PRIMARY].addr.addr);
        } else {
            EXPECT_EQ(before, now);
        }
        tarvex_uninit(client);
        test_configs_drop();
    }
    test_settings_reset();
}
