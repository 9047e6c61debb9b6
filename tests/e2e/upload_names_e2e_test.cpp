// An upload host named by the registration answer is looked up through the
// library's name servers (dnsmasq on 127.0.0.1) before the transfer: a
// known name reaches the host, an unknown one ends the upload at stage 1.
#if !defined(_WIN32)
#  include <gtest/gtest.h>

#  include <string>

#  include "support/dnsmasq_peer.h"
#  include "support/library_state.h"
#  include "support/scratch_dir.h"
#  include "support/test_service.h"
#  include "support/upload_probe.h"
#  include "discovery/testing.h"
#  include "tarvex.h"
#  include "transport/testing.h"

namespace {

// Runs real uploads against a local test service and a local name server, both blocking and
// queued. The fixture starts the two servers, points the resolver at the name server and then
// creates the client. host_is scripts the upload host the service will name, so it comes before
// upload, which runs one transfer and gathers its events in an UploadProbe.
u32 ignore_event_post(u32) { return 0; }

class UploadNamesE2E : public ::testing::Test {
protected:
    void SetUp() override {
        test_library_attach();
        slot_test_set_event_post(ignore_event_post);
        // No configuration pass replaces the configuration the test installs.
        config_events_test_record(0);
        ASSERT_TRUE(dns.start({"--host-record=uploads.test,127.0.0.1"}));
        ASSERT_TRUE(service.start(test_service_script()));
        // The port is written out because it is known only once dns has started.
        write_file(scratch.path("resolv.conf"),
                   "nameserver 127.0.0.1:" + std::to_string(dns.port()) + "\n");
        resolver_test_set_conf_path(scratch.path("resolv.conf").c_str());
        ASSERT_TRUE(service.script("/upload", R"({"action": "upload_host"})"));
        ASSERT_EQ(0, tarvex_init(&client));
        ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER,
                                       ("127.0.0.1:" + std::to_string(service.port())).c_str()));
        upload_test_config_install(0);
    }
    void TearDown() override {
        // The client stays null when an assertion ends SetUp before tarvex_init, and TearDown
        // still runs then.
        if (client) tarvex_uninit(client);
        resolver_test_set_conf_path(nullptr);
        slot_test_set_event_post(nullptr);
        config_events_test_stop();
    }

    void host_is(const std::string& name) {
        ASSERT_TRUE(service.script("/veldrane/manager",
                                   R"({"action": "upload_manager", "upload_base": "http://)" +
                                       name + ":" + std::to_string(service.port()) + "\"}"));
    }

    int upload(bool async, UploadProbe* p) {
        // The size 7 counts the letters and the space of "by name", without the terminator.
        tarvex_upload_mem_desc d = {"svc", nullptr, nullptr, (const uint8_t*)"by name", 7};
        if (!async) return tarvex_mem_upload(client, &d, UploadProbe::callback, p);
        int rc = tarvex_mem_upload_async(client, &d, UploadProbe::callback, p);
        // The probe lives on the caller's stack, so the queued upload must finish before this
        // returns and its events are read.
        EXPECT_TRUE(upload_wait_idle(client));
        return rc;
    }

    ScratchDir scratch;
    DnsmasqPeer dns;
    TestService service;
    tarvex_client* client = nullptr;
};

TEST_F(UploadNamesE2E, AKnownNameIsResolvedAndAnUnknownOneEndsAtStageOne) {
    host_is("uploads.test");
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        UploadProbe p;
        EXPECT_EQ(0, upload(async, &p));
        EXPECT_EQ(p.course(), "0(0) 1(0) 4(0) 3(0)");
        EXPECT_EQ(p.got().back().text, "stored");
    }
    host_is("nohost.test");
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        UploadProbe p;
        // The blocking call returns the lookup failure itself. The queued call has already
        // returned 0, so there 20020 shows up only in the probe's course.
        EXPECT_EQ(async ? 0 : 20020, upload(async, &p));
        EXPECT_EQ(p.course(), "0(0) 1(20020)");
    }
}

}  // namespace
#endif
