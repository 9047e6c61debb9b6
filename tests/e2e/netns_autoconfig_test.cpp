// Automatic configuration end to end through the exported interface, in a
// network namespace of the test's own: a host with no fixed server and no
// last-used address loads a settings file with a static server list,
// starts a client and asks at once. The query waits for the first
// configuration pass, which probes both servers, and is answered by the
// one it selected, over plain HTTP and over TLS. Needs root.
#include <gtest/gtest.h>
#include <jansson.h>

#include <string>
#include <vector>

#include "discovery/testing.h"
#include "support/child_process.h"
#include "support/library_state.h"
#include "support/netns.h"
#include "support/scratch_dir.h"
#include "support/test_service.h"
#include "tarvex.h"

namespace {

// A test root and a certificate for 127.0.0.2 and 127.0.0.3 signed by it.
bool make_certificates(const ScratchDir& dir) {
    write_file(dir.path("server.ext"),
               "basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n"
               "subjectAltName=IP:127.0.0.2,IP:127.0.0.3\n");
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

struct record {
    std::string server;
    int port = 0;
    bool tls = false;
    std::string target;
    double time = 0;
};

std::vector<record> records(TestService& service) {
    std::vector<record> out;
    json_t* root = json_loads(service.requests().c_str(), 0, nullptr);
    json_t* list = json_object_get(root, "requests");
    for (size_t i = 0; i < json_array_size(list); i++) {
        json_t* r = json_array_get(list, i);
        record x;
        x.server = json_string_value(json_object_get(r, "server"));
        x.port = (int)json_integer_value(json_object_get(r, "server_port"));
        x.tls = json_is_true(json_object_get(r, "tls"));
        x.target = json_string_value(json_object_get(r, "target"));
        x.time = json_real_value(json_object_get(r, "time"));
        out.push_back(x);
    }
    json_decref(root);
    return out;
}

class NetnsAutoConfig : public ::testing::Test {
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
        // This test wants real configuration passes.
        config_events_test_stop();
    }
    void TearDown() override {
        config_events_test_record(0);
        test_configs_drop();
        test_settings_reset();
    }

    // Loads the settings, starts a client, asks at once and checks that
    // the answer comes from the faster server after the pass probed both.
    void ask_while_the_first_pass_runs(bool secure) {
        std::string settings = "AutoConfigServer=0\nServers=127.0.0.2, 127.0.0.3\nUseLastIP=0\n";
        if (secure) settings += "UseSecureConnection=1\n";
        write_file(dir.path("tarvex.ini"), settings);
        ASSERT_EQ(
            0, tarvex_set_option(nullptr, TARVEX_OPT_CONFIG_FILE, dir.path("tarvex.ini").c_str()));
        if (secure) {
            ASSERT_EQ(0,
                      tarvex_set_option(nullptr, TARVEX_OPT_CA_FILE, dir.path("ca.pem").c_str()));
        }

        // Three probes of 150 ms make the pass last long enough for the
        // query to come while it runs.
        for (const char* s : {"127.0.0.2", "127.0.0.3"}) {
            int delay = std::string(s) == "127.0.0.2" ? 150 : 20;
            std::string a = "{\"delay_ms\":" + std::to_string(delay) + "}";
            ASSERT_TRUE(service.script_on(s, "/_ServerStatus", "[" + a + "]"));
            std::string answer = "{\"body_json\":{\"server\":\"" + std::string(s) + "\"}}";
            ASSERT_TRUE(service.script_on(s, "/q", "[" + answer + "]"));
        }

        tarvex_client* client = nullptr;
        ASSERT_EQ(0, tarvex_init(&client));
        tarvex_query q = {};
        q.path = "/q";
        q.timeout_ms = 3000;
        q.part_count = 1;
        q.part = "{\"q\":1}";
        q.length = 7;
        tarvex_response* resp = nullptr;
        int rc = tarvex_ask_json(client, &q, &resp);
        std::string part;
        if (resp && resp->part) part.assign((const char*)resp->part, resp->length);
        tarvex_free_response(resp);
        tarvex_uninit(client);

        ASSERT_EQ(rc, 0) << tarvex_text(rc);
        EXPECT_EQ(part, "{\"server\":\"127.0.0.3\"}");
        double last_probe = 0;
        int probes = 0;
        int pass_requests = 0;
        std::vector<record> queries;
        for (const record& r : records(service)) {
            EXPECT_EQ(r.tls, secure);
            EXPECT_EQ(r.port, secure ? 443 : 80);
            if (r.target == "/_ServerStatus") {
                probes++;
                if (r.time > last_probe) last_probe = r.time;
            } else if (r.target == "/stats/vemo" || r.target == "/services/genid") {
                // The pass's own report and identifier request go to the
                // server it selected.
                pass_requests++;
                EXPECT_EQ(r.server, "127.0.0.3");
            } else {
                queries.push_back(r);
            }
        }
        EXPECT_EQ(probes, 6);
        EXPECT_EQ(pass_requests, 2);
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(queries[0].server, "127.0.0.3");
        EXPECT_EQ(queries[0].target, "/q");
        // It waited for the pass: it came after the last probe arrived.
        EXPECT_GT(queries[0].time, last_probe);
    }

    ScratchDir dir;
    TestService service;
};

TEST_F(NetnsAutoConfig, AQueryDuringTheFirstPassWaitsAndIsAnsweredByTheSelectedServer) {
    ASSERT_TRUE(service.start(test_service_script(),
                              {"--listen", "127.0.0.2:80", "--listen", "127.0.0.3:80"}));
    ask_while_the_first_pass_runs(false);
}

TEST_F(NetnsAutoConfig, OverTlsTheProbesAndTheQueryUseTheHttpsPortAndTheTestRoot) {
    ASSERT_TRUE(make_certificates(dir));
    ASSERT_TRUE(
        service.start(test_service_script(),
                      {"--tls-cert", dir.path("server.pem"), "--tls-key", dir.path("server.key"),
                       "--tls-listen", "127.0.0.2:443", "--tls-listen", "127.0.0.3:443"}));
    ask_while_the_first_pass_runs(true);
}

}  // namespace
