// Uploads through proxies on 127.0.0.1: squid, which asks for Basic
// credentials (plain uploads in absolute form and uploads over TLS inside a
// CONNECT tunnel, of files and of memory), and the tests' GSSAPI proxy,
// which asks for NTLM; all through the proxy of the current configuration,
// while the registration goes to the client's own server directly. squid's access log and the
// upload host's records show what crossed the proxy.
#if !defined(_WIN32)
#  include <gtest/gtest.h>
#  include <jansson.h>

#  include <string>

#  include "support/gss_proxy_peer.h"
#  include "support/library_state.h"
#  include "support/scratch_dir.h"
#  include "support/squid_peer.h"
#  include "support/test_service.h"
#  include "support/upload_probe.h"
#  include "discovery/testing.h"
#  include "tarvex.h"
#  include "tls/tls_state.h"
#  include "tls_peer_fixture.h"
#  include "transport/testing.h"

namespace {

u32 ignore_event_post(u32) { return 0; }

// Both services answer "/upload" as upload hosts, and a new client asks the
// plain one (option 28) and reaches the upload hosts through the proxy on
// proxy_port with the given credentials.
void upload_client_open(TestService& plain, TestService& tls, int proxy_port, const char* user,
                        const char* password, tarvex_client** client) {
    tls_settings_reset();
    ASSERT_TRUE(plain.reset());
    ASSERT_TRUE(tls.reset());
    ASSERT_TRUE(tls.script("/upload", R"({"action": "upload_host"})"));
    ASSERT_TRUE(plain.script("/upload", R"({"action": "upload_host"})"));
    ASSERT_EQ(0, tarvex_init(client));
    std::string server = "127.0.0.1:" + std::to_string(plain.port());
    ASSERT_EQ(0, tarvex_set_option(*client, TARVEX_OPT_FIXED_SERVER, server.c_str()));
    upload_test_config_install(proxy_port, user, password);
}

void upload_client_close(tarvex_client* client) {
    if (client) tarvex_uninit(client);
    test_configs_drop();
    tls_settings_reset();
}

struct UploadPeers {
    TestService tls_service, plain_service;
    SquidPeer squid;
};

// The registration and upload record of the host (owned by the caller).
json_t* upload_of(TestService& host) {
    json_t* root = json_loads(host.uploads().c_str(), 0, nullptr);
    json_t* one = json_incref(json_array_get(json_object_get(root, "uploads"), 0));
    json_decref(root);
    return one;
}

class SquidUpload : public ::testing::Test {
protected:
    static UploadPeers* peers;

    static void SetUpTestSuite() {
        TlsPeers* pki = TlsPeers::get();
        ASSERT_NE(pki, nullptr);
        test_library_attach();
        slot_test_set_event_post(ignore_event_post);
        // No configuration pass replaces the configuration the test installs.
        config_events_test_record(0);
        peers = new UploadPeers;
        ASSERT_TRUE(
            peers->tls_service.start(test_service_script(), {"--tls-cert", pki->file("good"),
                                                             "--tls-key", pki->file("leaf_key")}));
        ASSERT_TRUE(peers->plain_service.start(test_service_script()));
        SquidAuth auth;
        auth.basic_user = "uploader";
        auth.basic_password = "s3cret";
        ASSERT_TRUE(peers->squid.start(peers->plain_service.port(), &auth))
            << peers->squid.cache_log();
    }
    static void TearDownTestSuite() {
        delete peers;
        peers = nullptr;
        slot_test_set_event_post(nullptr);
        config_events_test_stop();
    }

    void SetUp() override {
        ASSERT_NE(peers, nullptr);
        upload_client_open(peers->plain_service, peers->tls_service, peers->squid.port(),
                           "uploader", "s3cret", &client);
    }
    void TearDown() override { upload_client_close(client); }

    tarvex_client* client = nullptr;
    ScratchDir scratch;
};

UploadPeers* SquidUpload::peers = nullptr;

std::string str_of(json_t* obj, const char* key) {
    json_t* v = json_object_get(obj, key);
    return json_is_string(v) ? json_string_value(v) : "<none>";
}

TEST_F(SquidUpload, PlainUploadGoesInAbsoluteFormThroughTheProxy) {
    TestService& svc = peers->plain_service;
    const std::string base = "http://127.0.0.1:" + std::to_string(svc.port());
    ASSERT_TRUE(svc.script("/veldrane/manager",
                           R"({"action": "upload_manager", "upload_base": ")" + base + "\"}"));
    // A file: its chunks go out again from the first when the proxy's 407
    // makes the request go again.
    std::string data = upload_test_bytes(50000, 7);
    std::string path = scratch.path("through-squid");
    write_file(path, data);
    tarvex_upload_file_desc d = {"svc", path.c_str(), nullptr, nullptr};
    UploadProbe p;
    EXPECT_EQ(0, tarvex_file_upload(client, &d, UploadProbe::callback, &p));
    EXPECT_EQ(p.got().back().status, 0u) << p.course();
    // The absolute form names the host without a port (squid here sends
    // every such request to the service's port).
    // squid asked for credentials first and took the Basic answer.
    EXPECT_NE(peers->squid.wait_for_log_line("POST http://127.0.0.1/upload? 407", 10000), "")
        << peers->squid.access_log();
    EXPECT_NE(peers->squid.wait_for_log_line("POST http://127.0.0.1/upload? 200", 10000), "")
        << peers->squid.access_log();
    json_t* up = upload_of(svc);
    EXPECT_EQ(str_of(up, "received_md5"), md5_hex_of(data));
    EXPECT_EQ(str_of(up, "md5"), md5_hex_of(data));
    json_decref(up);
}

TEST_F(SquidUpload, TlsUploadGoesThroughAConnectTunnel) {
    TestService& host = peers->tls_service;
    TestService& manager = peers->plain_service;
    const std::string authority = "127.0.0.1:" + std::to_string(host.port());
    ASSERT_TRUE(manager.script("/veldrane/manager",
                               R"({"action": "upload_manager", "upload_base": "https://)" +
                                   authority + "\"}"));
    std::string data = upload_test_bytes(30000, 9);
    tarvex_upload_mem_desc d = {"svc", nullptr, nullptr, (const uint8_t*)data.data(), data.size()};
    UploadProbe p;
    ASSERT_EQ(0, tarvex_mem_upload_async(client, &d, UploadProbe::callback, &p));
    ASSERT_TRUE(p.wait_final());
    ASSERT_TRUE(upload_wait_idle(client));
    EXPECT_EQ(p.course(), "0(0) 1(0) 4(0) 3(0)");
    EXPECT_EQ(p.got().back().text, "unregistered");  // the TLS host's own answer
    EXPECT_NE(peers->squid.wait_for_log_line("CONNECT " + authority + " 407", 10000), "")
        << peers->squid.access_log();
    EXPECT_NE(peers->squid.wait_for_log_line("CONNECT " + authority + " 200", 10000), "")
        << peers->squid.access_log();
    // The credentials went to the proxy only, never into the tunnel.
    std::string seen = host.requests();
    EXPECT_EQ(seen.find("Proxy-Authorization"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"tls\": true"), std::string::npos) << seen;

    // The bytes that came out of the tunnel are those that were registered.
    json_t* root = json_loads(host.uploads().c_str(), 0, nullptr);
    json_t* transfer = json_array_get(json_object_get(root, "transfers"), 0);
    ASSERT_NE(transfer, nullptr) << host.uploads();
    EXPECT_EQ(str_of(transfer, "md5"), md5_hex_of(data));
    EXPECT_TRUE(json_is_true(json_object_get(transfer, "tls")));
    EXPECT_EQ(json_integer_value(json_object_get(transfer, "size")), (json_int_t)data.size());
    json_decref(root);
    json_t* up = upload_of(manager);
    EXPECT_EQ(str_of(up, "md5"), md5_hex_of(data));
    json_decref(up);
}

// File uploads through squid with Basic, in absolute form and through a
// CONNECT tunnel, of one chunk and of many: the file's bytes reach the
// upload host whole (its MD5 checked there), and over TLS they cross the
// proxy inside the tunnel only.
struct FileCase {
    const char* name;
    bool tls;
    size_t size;
};

class SquidFileUpload : public SquidUpload, public ::testing::WithParamInterface<FileCase> {};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

TEST_P(SquidFileUpload, ArrivesWholeWithItsMd5) {
    const FileCase& c = GetParam();
    TestService& manager = peers->plain_service;
    TestService& host = c.tls ? peers->tls_service : peers->plain_service;
    const std::string authority = "127.0.0.1:" + std::to_string(host.port());
    ASSERT_TRUE(manager.script("/veldrane/manager",
                               R"({"action": "upload_manager", "upload_base": ")" +
                                   std::string(c.tls ? "https://" : "http://") + authority +
                                   "\"}"));
    std::string data = upload_test_bytes(c.size, 11);
    std::string path = scratch.path("file-through-squid");
    write_file(path, data);
    tarvex_upload_file_desc d = {"svc", path.c_str(), nullptr, nullptr};
    UploadProbe p;
    EXPECT_EQ(0, tarvex_file_upload(client, &d, UploadProbe::callback, &p));
    ASSERT_FALSE(p.got().empty());
    EXPECT_EQ(p.got().back().status, 0u) << p.course();
    json_t* root = json_loads(host.uploads().c_str(), 0, nullptr);
    json_t* transfers = json_object_get(root, "transfers");
    ASSERT_EQ(json_array_size(transfers), 1u) << host.uploads();
    json_t* transfer = json_array_get(transfers, 0);
    EXPECT_EQ(str_of(transfer, "md5"), md5_hex_of(data));
    EXPECT_EQ(json_integer_value(json_object_get(transfer, "size")), (json_int_t)data.size());
    EXPECT_EQ(json_is_true(json_object_get(transfer, "tls")), c.tls);
    json_decref(root);
    if (c.tls) {
        EXPECT_NE(peers->squid.wait_for_log_line("CONNECT " + authority + " 200", 10000), "")
            << peers->squid.access_log();
        std::string seen = host.requests();
        EXPECT_EQ(seen.find("Proxy-Authorization"), std::string::npos) << seen;
    } else {
        json_t* up = upload_of(manager);
        EXPECT_EQ(str_of(up, "received_md5"), md5_hex_of(data));
        json_decref(up);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SquidFileUpload,
                         ::testing::Values(FileCase{"plain, one chunk", false, 9000},
                                           FileCase{"plain, many chunks", false, 16384 * 6 + 77},
                                           FileCase{"tls, one chunk", true, 9000},
                                           FileCase{"tls, many chunks", true, 16384 * 6 + 77}));

// A file of several chunks through a proxy that asks for NTLM: the whole
// handshake runs on one connection, the body sent again from its first
// byte behind each answer, and the upload host gets the file whole.
struct NtlmUploadPeers {
    ScratchDir dir;
    TestService service, tls_service;
    GssProxy proxy, closing_proxy;
};

class GssProxyNtlmUpload : public ::testing::Test {
protected:
    static NtlmUploadPeers* peers;
    static void SetUpTestSuite() {
        test_library_attach();
        slot_test_set_event_post(ignore_event_post);
        config_events_test_record(0);
        peers = new NtlmUploadPeers;
        write_file(peers->dir.path("ntlm_users"), "TESTDOM:bob:bob-pw\n");
        setenv("NTLM_USER_FILE", peers->dir.path("ntlm_users").c_str(), 1);
        ASSERT_TRUE(peers->service.start(test_service_script()));
        ASSERT_TRUE(peers->proxy.start("NTLM", peers->service.port()));
        TlsPeers* pki = TlsPeers::get();
        ASSERT_NE(pki, nullptr);
        ASSERT_TRUE(
            peers->tls_service.start(test_service_script(), {"--tls-cert", pki->file("good"),
                                                             "--tls-key", pki->file("leaf_key")}));
        ASSERT_TRUE(peers->closing_proxy.start("NTLM", 0, true));
    }
    static void TearDownTestSuite() {
        delete peers;
        peers = nullptr;
        unsetenv("NTLM_USER_FILE");
        slot_test_set_event_post(nullptr);
        config_events_test_stop();
    }
    void SetUp() override {
        ASSERT_NE(peers, nullptr);
        upload_client_open(peers->service, peers->tls_service, peers->proxy.port(), "TESTDOM\\bob",
                           "bob-pw", &client);
    }
    void TearDown() override { upload_client_close(client); }
    tarvex_client* client = nullptr;
    ScratchDir scratch;
};

NtlmUploadPeers* GssProxyNtlmUpload::peers = nullptr;

TEST_F(GssProxyNtlmUpload, AFileOfSeveralChunksArrivesWholeOverOneConnection) {
    TestService& svc = peers->service;
    const std::string base = "http://127.0.0.1:" + std::to_string(svc.port());
    ASSERT_TRUE(svc.script("/veldrane/manager",
                           R"({"action": "upload_manager", "upload_base": ")" + base + "\"}"));
    std::string data = upload_test_bytes(16384 * 4 + 1000, 5);
    std::string path = scratch.path("through-ntlm");
    write_file(path, data);
    peers->proxy.clear();
    tarvex_upload_file_desc d = {"svc", path.c_str(), nullptr, nullptr};
    UploadProbe p;
    EXPECT_EQ(0, tarvex_file_upload(client, &d, UploadProbe::callback, &p));
    ASSERT_FALSE(p.got().empty());
    EXPECT_EQ(p.got().back().status, 0u) << p.course();
    EXPECT_EQ(peers->proxy.requests(),
              (std::vector<std::string>{"POST - #1", "POST NTLM #1", "POST NTLM #1"}));
    json_t* up = upload_of(svc);
    EXPECT_EQ(str_of(up, "received_md5"), md5_hex_of(data));
    EXPECT_EQ(str_of(up, "md5"), md5_hex_of(data));
    json_decref(up);
}

// A proxy that closes the connection after the 407 that asks for NTLM to
// begin: its answer goes on a new connection, where the handshake runs to
// its end and the CONNECT tunnel carries the upload over TLS.
TEST_F(GssProxyNtlmUpload, TlsThroughAProxyWhose407ToTheConnectCloses) {
    TestService& host = peers->tls_service;
    TestService& manager = peers->service;
    const std::string authority = "127.0.0.1:" + std::to_string(host.port());
    ASSERT_TRUE(manager.script("/veldrane/manager",
                               R"({"action": "upload_manager", "upload_base": "https://)" +
                                   authority + "\"}"));
    upload_test_config_install(peers->closing_proxy.port(), "TESTDOM\\bob", "bob-pw");
    peers->closing_proxy.clear();
    std::string data = upload_test_bytes(30000, 3);
    tarvex_upload_mem_desc d = {"svc", nullptr, nullptr, (const uint8_t*)data.data(), data.size()};
    UploadProbe p;
    EXPECT_EQ(0, tarvex_mem_upload(client, &d, UploadProbe::callback, &p));
    ASSERT_FALSE(p.got().empty());
    EXPECT_EQ(p.got().back().status, 0u) << p.course();
    EXPECT_EQ(peers->closing_proxy.requests(),
              (std::vector<std::string>{"CONNECT - #1", "CONNECT NTLM #2", "CONNECT NTLM #2"}));
    json_t* root = json_loads(host.uploads().c_str(), 0, nullptr);
    json_t* transfer = json_array_get(json_object_get(root, "transfers"), 0);
    ASSERT_NE(transfer, nullptr) << host.uploads();
    EXPECT_EQ(str_of(transfer, "md5"), md5_hex_of(data));
    json_decref(root);
}

}  // namespace
#endif
