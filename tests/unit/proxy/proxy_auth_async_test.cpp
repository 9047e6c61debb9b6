// The security packages' steps on their worker thread: a call that starts
// one returns at once, the notify comes from the worker, the same call
// collects the line; a step given up drops its late token; a state freed
// meanwhile goes with its job. The package is scripted, with a gate that
// holds each of its calls as a KDC that does not answer would.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "proxy/auth_worker.h"
#include "proxy/proxy_auth.h"
#include "support/proxy_tokens.h"
#include "support/scripted_package.h"
#include "tarvex.h"

namespace {

struct Notified {
    os_event* event = os_event_create();
    std::atomic<int> count{0};
    ~Notified() { os_event_destroy(event); }
};

void on_notify(void* arg) {
    Notified* n = (Notified*)arg;
    n->count++;
    os_event_set(n->event);
}

std::string take(refbuf* header) {
    if (!header) return "";
    std::string s((const char*)header->data, header->len);
    refbuf_unref(header);
    return s;
}

class ProxyAuthAsync : public ::testing::Test {
protected:
    void SetUp() override {
        script.gate = os_event_create();
        scripted_packages_install(&script);
        binding =
            proxy_auth_binding{"proxy.test:3128", "DOM\\user", "pw", &scheme, &line, lock, nullptr};
        auth = proxy_auth_new(&binding);
        proxy_auth_set_async(auth, on_notify, &notified);
    }
    void TearDown() override {
        proxy_auth_free(auth);
        // The worker is joined: every job it had is done, and what it did
        // to the script is seen here.
        for (int i = 0; i < 8; i++) os_event_set(script.gate);
        auth_worker_shutdown();
        EXPECT_EQ(script.open_contexts, 0);
        EXPECT_EQ(script.open_credentials, 0);
        scripted_packages_install(nullptr);
        os_event_destroy(script.gate);
        if (line) refbuf_unref(line);
        os_lock_destroy(lock);
    }

    ScriptedPackages script;
    u32 scheme = 0;
    refbuf* line = nullptr;
    os_lock* lock = os_lock_create();
    proxy_auth_binding binding;
    proxy_auth* auth = nullptr;
    Notified notified;
};

TEST_F(ProxyAuthAsync, AStepRunsOnTheWorkerAndTheSameCallCollectsItsLine) {
    script.answers = {{OS_SEC_I_CONTINUE_NEEDED, "type1"}};
    Challenges first({"NTLM", "Basic realm=x"});
    refbuf* header = nullptr;
    // The package is held: the call returns without its line.
    EXPECT_EQ(proxy_auth_on_407(auth, &first.head, &header), (u32)PROXY_AUTH_PENDING);
    EXPECT_EQ(header, nullptr);
    EXPECT_TRUE(proxy_auth_pending(auth));
    os_event_set(script.gate);
    ASSERT_EQ(os_event_wait(notified.event, 10000), 0u);
    EXPECT_EQ(proxy_auth_on_407(auth, &first.head, &header), 0u);
    EXPECT_EQ(take(header), "Proxy-Authorization: NTLM " + b64("type1") + "\r\n");
    EXPECT_FALSE(proxy_auth_pending(auth));
    EXPECT_EQ(notified.count.load(), 1);
}

TEST_F(ProxyAuthAsync, AFailureOnTheWorkerFallsBackToTheNextScheme) {
    script.answers = {{OS_SEC_E_LOGON_DENIED, ""}};
    Challenges values({"Negotiate", "Basic realm=x"});
    refbuf* header = nullptr;
    EXPECT_EQ(proxy_auth_on_407(auth, &values.head, &header), (u32)PROXY_AUTH_PENDING);
    os_event_set(script.gate);
    ASSERT_EQ(os_event_wait(notified.event, 10000), 0u);
    EXPECT_EQ(proxy_auth_on_407(auth, &values.head, &header), 0u);
    EXPECT_EQ(take(header), "Proxy-Authorization: Basic " + b64("DOM\\user:pw") + "\r\n");
}

TEST_F(ProxyAuthAsync, AStepGivenUpDropsItsLateTokenAndTheStateStartsAgain) {
    script.answers = {{OS_SEC_I_CONTINUE_NEEDED, "late"}, {OS_SEC_I_CONTINUE_NEEDED, "fresh"}};
    Challenges values({"NTLM"});
    refbuf* header = nullptr;
    EXPECT_EQ(proxy_auth_on_407(auth, &values.head, &header), (u32)PROXY_AUTH_PENDING);
    os_event_set(script.gate);
    ASSERT_EQ(os_event_wait(notified.event, 10000), 0u);
    // The budget ran out before the connection collected the token: the
    // notify already ran, so a wake-up of it may still come.
    EXPECT_EQ(proxy_auth_cancel(auth), 1);
    EXPECT_FALSE(proxy_auth_pending(auth));
    EXPECT_EQ(proxy_auth_state(auth), (u32)PROXY_AUTH_NONE);
    EXPECT_EQ(proxy_auth_cancel(auth), 0);  // nothing pending any more
    // The next 407 starts a handshake of its own; the late token is never
    // handed out.
    EXPECT_EQ(proxy_auth_on_407(auth, &values.head, &header), (u32)PROXY_AUTH_PENDING);
    os_event_set(script.gate);
    ASSERT_EQ(os_event_wait(notified.event, 10000), 0u);
    EXPECT_EQ(proxy_auth_on_407(auth, &values.head, &header), 0u);
    EXPECT_EQ(take(header), "Proxy-Authorization: NTLM " + b64("fresh") + "\r\n");
    EXPECT_EQ(notified.count.load(), 2);
}

TEST_F(ProxyAuthAsync, AStateFreedWhileItsStepRunsGoesWithTheJob) {
    Challenges values({"Kerberos"});
    refbuf* header = nullptr;
    EXPECT_EQ(proxy_auth_on_407(auth, &values.head, &header), (u32)PROXY_AUTH_PENDING);
    proxy_auth_free(auth);
    auth = nullptr;
    // TearDown opens the gate and joins the worker: the context and the
    // handle are given back, and nothing is notified.
}

}  // namespace
