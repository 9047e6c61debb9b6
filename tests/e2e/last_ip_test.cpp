// A freshly started library with an "ipv4" file beside its settings file
// sends its first query to the remembered address, before any
// configuration pass, with the identity from its "client_id" and "uuid"
// files.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "support/service_fixture.h"
#include "tarvex.h"

namespace {

const char kClientId[] = "e2e-client-0042";
const char kUuid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Exit codes of the host process.
enum {
    HOST_OK = 0,
    HOST_NO_LIBRARY = 10,
    HOST_NO_FUNCTION = 11,
    HOST_INIT_FAILED = 12,
    HOST_ASK_FAILED = 13,
    HOST_BAD_ANSWER = 14,
};

// The host: loads the copied library, sends one query and closes again.
// Runs in a child process, so that the library's process state is its own.
int host_main(const std::string& library) {
    alarm(60);  // a hang ends the child instead of the test run
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return HOST_NO_LIBRARY;
    auto init = (int (*)(tarvex_client**))dlsym(lib, "tarvex_init");
    auto uninit = (void (*)(tarvex_client*))dlsym(lib, "tarvex_uninit");
    auto ask = (int (*)(tarvex_client*, const tarvex_query*, tarvex_response**))dlsym(
        lib, "tarvex_ask_json");
    auto free_response = (void (*)(tarvex_response*))dlsym(lib, "tarvex_free_response");
    if (!init || !uninit || !ask || !free_response) return HOST_NO_FUNCTION;

    tarvex_client* client = nullptr;
    if (init(&client) != 0 || !client) return HOST_INIT_FAILED;
    tarvex_query q = json_query("scan", 10000);
    tarvex_response* resp = nullptr;
    int rc = ask(client, &q, &resp);
    int result = HOST_OK;
    if (rc != 0 || !resp)
        result = HOST_ASK_FAILED;
    else if (resp->status != 0)
        result = HOST_BAD_ANSWER;
    if (resp) free_response(resp);
    uninit(client);
    return result;
}

// The address has no port of its own: the remembered server is reached on
// the plain HTTP port 80, which only root may listen on.
TEST(LastIpBootstrap, FirstQueryGoesToTheRememberedAddressWithTheIdentityFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the service listens on 127.0.0.1:80";

    TestService service;
    ASSERT_TRUE(service.start(test_service_script(), {"--port", "80"}))
        << "the test service did not start on 127.0.0.1:80";
    ASSERT_TRUE(service.script("/scan", R"({"status": 200, "body_json": {"ok": true}})"));

    // The library copied into a folder of its own, with its settings file and
    // the three sibling files beside it. The bootstrap server is named by a
    // loopback address so that nothing the library does leaves this machine.
    ScratchDir dir;
    const std::string library = dir.path("libtarvex.so");
    write_file(library, read_file(TARVEX_SHARED_LIB));
    write_file(dir.path("libtarvex.ini"), "BootstrapServer = 127.0.0.1\n"
                                          "UseLastIP = 1\n");
    write_file(dir.path("libtarvex.ipv4"), "127.0.0.1");
    write_file(dir.path("libtarvex.client_id"), kClientId);
    write_file(dir.path("libtarvex.uuid"), kUuid);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(host_main(library));
    EXPECT_TRUE(forked_child_exited(child, HOST_OK));

    std::vector<recorded_request> seen = recorded_requests(service);
    const recorded_request* query = nullptr;
    for (const recorded_request& r : seen) {
        if (r.target == "/scan") {
            query = &r;
            break;
        }
    }
    ASSERT_NE(nullptr, query) << "the query never reached the remembered address: "
                              << service.requests();
    EXPECT_EQ("POST", query->method);

    std::vector<std::pair<std::string, std::string>> identity;
    for (const auto& h : query->headers)
        if (h.first.rfind("X-Tarvex-", 0) == 0) identity.push_back(h);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"X-Tarvex-UUID", kUuid},
        {"X-Tarvex-ClientID", kClientId},
    };
    EXPECT_EQ(expected, identity);
}

}  // namespace
