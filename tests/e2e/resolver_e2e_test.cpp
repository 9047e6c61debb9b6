// A client's own server given by name: the name is looked up through the
// name server of the library's resolver configuration (dnsmasq on
// 127.0.0.1), and the queries then reach the service by that name.
#include <gtest/gtest.h>
#include <jansson.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/dnsmasq_peer.h"
#include "support/library_state.h"
#include "support/scratch_dir.h"
#include "support/test_service.h"
#include "tarvex.h"
#include "transport/testing.h"

namespace {

// The "Host" header of every recorded request, in order.
std::vector<std::string> hosts_seen(TestService& service) {
    std::vector<std::string> out;
    json_t* root = json_loads(service.requests().c_str(), 0, nullptr);
    json_t* list = json_object_get(root, "requests");
    for (size_t i = 0; i < json_array_size(list); i++) {
        json_t* headers = json_object_get(json_array_get(list, i), "headers");
        for (size_t h = 0; h < json_array_size(headers); h++) {
            json_t* pair = json_array_get(headers, h);
            if (strcasecmp(json_string_value(json_array_get(pair, 0)), "Host") == 0)
                out.push_back(json_string_value(json_array_get(pair, 1)));
        }
    }
    json_decref(root);
    return out;
}

class ResolverE2E : public ::testing::Test {
protected:
    void SetUp() override {
        test_library_attach();
        ASSERT_TRUE(dns.start({"--host-record=svc.test,127.0.0.1"}));
        ASSERT_TRUE(service.start(test_service_script()));
        write_file(scratch.path("resolv.conf"), "nameserver 127.0.0.1:" + std::to_string(dns.port()) + "\n");
        resolver_test_set_conf_path(scratch.path("resolv.conf").c_str());
        ASSERT_EQ(0, tarvex_init(&client));
    }
    void TearDown() override {
        if (client) tarvex_uninit(client);
        resolver_test_set_conf_path(nullptr);
    }

    int ask(std::string* part) {
        tarvex_query q = {};
        q.path = "svc";
        q.timeout_ms = 10000;
        q.part_count = 1;
        q.part = "{\"q\":1}";
        q.length = 7;
        tarvex_response* out = nullptr;
        int rc = tarvex_ask_json(client, &q, &out);
        if (rc == 0 && out && out->part) part->assign((const char*)out->part, out->length);
        tarvex_free_response(out);
        return rc;
    }

    ScratchDir scratch;
    DnsmasqPeer dns;
    TestService service;
    tarvex_client* client = nullptr;
};

TEST_F(ResolverE2E, FixedServerByNameIsResolvedThroughTheConfiguredNameServer) {
    ASSERT_TRUE(service.script("/svc", R"({"body_json": {"by": "name"}})"));
    std::string port = std::to_string(service.port());
    ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, ("svc.test:" + port).c_str()));
    std::string part;
    ASSERT_EQ(0, ask(&part));
    EXPECT_EQ(part, R"({"by":"name"})");

    // A name the server does not know is refused and leaves the server as it was.
    EXPECT_EQ(20020, tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, ("unknown.invalid:" + port).c_str()));
    part.clear();
    ASSERT_EQ(0, ask(&part));
    EXPECT_EQ(part, R"({"by":"name"})");

    std::vector<std::string> hosts = hosts_seen(service);
    ASSERT_EQ(hosts.size(), 2u);
    for (const std::string& h : hosts) EXPECT_EQ(h.substr(0, 8), "svc.test") << h;
}

}  // namespace
