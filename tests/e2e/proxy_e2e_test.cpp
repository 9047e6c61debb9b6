// Proxy authentication end to end through the exported interface, in a
// network namespace of the test's own: the settings file names the static
// server list, the proxy ("ProxyName") and its credentials; squid on
// 127.0.0.1 demands Basic; the configuration pass probes the servers
// through it and the query follows, plain in absolute form and over TLS
// through CONNECT to the service on port 443. Needs root.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "discovery/testing.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/host_file.h"
#include "support/library_state.h"
#include "support/netns.h"
#include "support/scratch_dir.h"
#include "support/squid_peer.h"
#include "support/test_service.h"
#include "tarvex.h"

namespace {

bool make_certificates(const ScratchDir& dir) {
    write_file(dir.path("server.ext"), "basicConstraints=critical,CA:FALSE\nextendedKeyUsage="
                                       "serverAuth\nsubjectAltName=IP:127.0.0.2\n");
    std::string script = "set -e; cd '" + dir.root() +
                         "';"
                         "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem "
                         "-days 2 -subj /CN=tarvex-test-root"
                         " -addext basicConstraints=critical,CA:TRUE -addext "
                         "keyUsage=critical,keyCertSign,cRLSign 2>/dev/null;"
                         "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
                         "-subj /CN=127.0.0.2 2>/dev/null;"
                         "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key "
                         "-CAcreateserial -out server.pem -days 2"
                         " -extfile server.ext 2>/dev/null";
    ChildProcess sh;
    if (!child_spawn({"sh", "-c", script}, false, &sh)) return false;
    return child_wait(&sh) == 0;
}

int count_lines(const std::string& log, const std::string& fragment) {
    std::istringstream in(log);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(fragment) != std::string::npos) n++;
    return n;
}

// The lines of squid's log that hold the fragment, once there are at least
// `want` of them or 5 s have passed: squid writes its log after answering.
int count_log_lines(const SquidPeer& squid, const std::string& fragment, int want) {
    eventually([&] { return count_lines(squid.access_log(), fragment) >= want; },
               std::chrono::milliseconds(5000));
    return count_lines(squid.access_log(), fragment);
}

// Requests for the queries' path only: the configuration pass asks for the
// installation identifier through the proxy too, on a configuration of its
// own that learns the scheme for itself.
const char* const kQueryAuthRefused = "/q 407 ";

class NetnsProxyAuth : public ::testing::Test {
protected:
    void SetUp() override {
        test_library_attach();
        std::string why;
        if (!netns_available(&why)) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(netns_enter_private(&why)) << why;
        test_library_attach();
        test_settings_reset();
        test_configs_drop();
        config_events_test_stop();
        SquidAuth auth;
        auth.basic_user = "alice";
        auth.basic_password = "alice-pw";
        ASSERT_TRUE(squid.start(0, &auth)) << squid.cache_log();
    }
    void TearDown() override {
        os_registry_set_root(nullptr);
        os_named_mutex_set_folder(nullptr);
        config_events_test_record(0);
        test_configs_drop();
        test_settings_reset();
    }

    // Loads the settings with the proxy and its credentials (none: the
    // settings name no proxy), then asks twice; the result codes and the
    // answers' parts.
    void ask(const char* password, bool secure, int codes[2], std::string parts[2]) {
        std::string settings = "AutoConfigServer=0\nServers=127.0.0.2\nUseLastIP=0\n";
        if (password)
            settings += "ProxyName=127.0.0.1:" + std::to_string(squid.port()) +
                        "\nProxyUser=alice\nProxyPass=" + password + "\n";
        if (secure) settings += "UseSecureConnection=1\n";
        write_file(dir.path("tarvex.ini"), settings);
        ASSERT_EQ(
            0, tarvex_set_option(nullptr, TARVEX_OPT_CONFIG_FILE, dir.path("tarvex.ini").c_str()));
        if (secure) {
            ASSERT_EQ(0,
                      tarvex_set_option(nullptr, TARVEX_OPT_CA_FILE, dir.path("ca.pem").c_str()));
        }
        ASSERT_TRUE(
            service.script_on("127.0.0.2", "/q", R"([{"body_json": {"through": "squid"}}])"));
        tarvex_client* client = nullptr;
        ASSERT_EQ(0, tarvex_init(&client));
        for (int i = 0; i < 2; i++) {
            tarvex_query q = {};
            q.path = "/q";
            q.timeout_ms = 5000;
            q.part_count = 1;
            q.part = "{\"q\":1}";
            q.length = 7;
            tarvex_response* resp = nullptr;
            codes[i] = tarvex_ask_json(client, &q, &resp);
            if (resp && resp->part) parts[i].assign((const char*)resp->part, resp->length);
            tarvex_free_response(resp);
        }
        tarvex_uninit(client);
    }

    ScratchDir dir;
    TestService service;
    SquidPeer squid;
};

TEST_F(NetnsProxyAuth, PlainQueriesInAbsoluteFormThroughSquidWithBasic) {
    ASSERT_TRUE(service.start(test_service_script(), {"--listen", "127.0.0.2:80"}));
    int codes[2];
    std::string parts[2];
    ask("alice-pw", false, codes, parts);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(codes[i], 0) << tarvex_text(codes[i]);
        EXPECT_EQ(parts[i], "{\"through\":\"squid\"}");
    }
    EXPECT_EQ(count_log_lines(squid, "POST http://127.0.0.2/q 200", 2), 2) << squid.access_log();
    // One 407, to the first query; its answer carried the Basic line.
    EXPECT_EQ(count_lines(squid.access_log(), kQueryAuthRefused), 1) << squid.access_log();
}

TEST_F(NetnsProxyAuth, TlsQueriesThroughConnectToPort443) {
    ASSERT_TRUE(make_certificates(dir));
    ASSERT_TRUE(service.start(test_service_script(),
                              {"--tls-cert", dir.path("server.pem"), "--tls-key",
                               dir.path("server.key"), "--tls-listen", "127.0.0.2:443"}));
    int codes[2];
    std::string parts[2];
    ask("alice-pw", true, codes, parts);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(codes[i], 0) << tarvex_text(codes[i]);
        EXPECT_EQ(parts[i], "{\"through\":\"squid\"}");
    }
    std::string seen = service.requests();
    EXPECT_EQ(seen.find("Proxy-Authorization"), std::string::npos) << seen;
}

TEST_F(NetnsProxyAuth, WrongCredentialsEndWith20031) {
    ASSERT_TRUE(service.start(test_service_script(), {"--listen", "127.0.0.2:80"}));
    int codes[2];
    std::string parts[2];
    ask("wrong", false, codes, parts);
    EXPECT_EQ(codes[0], TARVEX_E407) << tarvex_text(codes[0]);
    EXPECT_EQ(codes[1], TARVEX_E407) << tarvex_text(codes[1]);
    // Each query: one request without a line and one with it, both refused;
    // the second query's connection did not start with the refused line.
    EXPECT_EQ(count_log_lines(squid, kQueryAuthRefused, 4), 4) << squid.access_log();
    // Nothing reached the service.
    EXPECT_EQ(service.requests().find("/q"), std::string::npos);
}

// The host security service keeps the proxy and its credentials: with the
// key beside the settings file, the settings load takes them.
TEST_F(NetnsProxyAuth, TheHostSecurityServicesProxySettingsAreUsed) {
    ASSERT_TRUE(service.start(test_service_script(), {"--listen", "127.0.0.2:80"}));
    os_registry_set_root(dir.root().c_str());
    os_named_mutex_set_folder(dir.root().c_str());
    std::string key = dir.path("HKEY_LOCAL_MACHINE");
    for (const char* part : {"", "/SYSTEM", "/CurrentControlSet", "/Services", "/QALDON"}) {
        key += part;
        make_dir(key);
    }
    write_file(key + "/ImagePath", dir.path("svc-qaldon.exe"));
    write_file(
        dir.path("svc-Harvosk.dat"),
        host_file_encipher(host_file_test_key(),
                           "127.0.0.1:" + std::to_string(squid.port()) + "\nalice:alice-pw"));
    write_file(dir.path("tarvex.proxykey"), host_file_test_key());
    int codes[2];
    std::string parts[2];
    ask(nullptr, false, codes, parts);
    EXPECT_EQ(codes[0], 0) << tarvex_text(codes[0]);
    EXPECT_EQ(parts[0], "{\"through\":\"squid\"}");
    EXPECT_EQ(count_log_lines(squid, "POST http://127.0.0.2/q 200", 2), 2) << squid.access_log();
}

}  // namespace
