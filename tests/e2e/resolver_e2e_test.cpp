// A client's own server given by name: the name is looked up through the
// name server of the library's resolver configuration (dnsmasq on
// 127.0.0.1), and the queries then reach the service by that name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dnsmasq_peer.h"
#include "support/scratch_dir.h"
#include "support/service_fixture.h"
#include "tarvex.h"
#include "transport/testing.h"

namespace {

// dnsmasq as the name server of the resolver configuration, beside the
// suite's service.
class ResolverE2E : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        ASSERT_TRUE(dns.start({"--host-record=svc.test,127.0.0.1"}));
        write_file(scratch.path("resolv.conf"),
                   "nameserver 127.0.0.1:" + std::to_string(dns.port()) + "\n");
        resolver_test_set_conf_path(scratch.path("resolv.conf").c_str());
        ASSERT_EQ(0, tarvex_init(&client));
    }
    void TearDown() override {
        if (client) tarvex_uninit(client);
        resolver_test_set_conf_path(nullptr);
    }

    int ask(std::string* part) { return ask_json(client, "svc", 10000, part); }

    ScratchDir scratch;
    DnsmasqPeer dns;
    tarvex_client* client = nullptr;
};

TEST_F(ResolverE2E, FixedServerByNameIsResolvedThroughTheConfiguredNameServer) {
    ASSERT_TRUE(service->script("/svc", R"({"body_json": {"by": "name"}})"));
    std::string port = std::to_string(service->port());
    ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, ("svc.test:" + port).c_str()));
    std::string part;
    ASSERT_EQ(0, ask(&part));
    EXPECT_EQ(part, R"({"by":"name"})");

    // A name the server does not know is refused and leaves the server as it was.
    EXPECT_EQ(20020, tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER,
                                       ("unknown.invalid:" + port).c_str()));
    part.clear();
    ASSERT_EQ(0, ask(&part));
    EXPECT_EQ(part, R"({"by":"name"})");

    std::vector<recorded_request> seen = requests_seen();
    ASSERT_EQ(seen.size(), 2u);
    for (const recorded_request& r : seen)
        EXPECT_EQ(r.header("Host").substr(0, 8), "svc.test") << r.header("Host");
}

}  // namespace
