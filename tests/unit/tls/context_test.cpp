// The shared context: made once, whatever thread asks first, and made
// again after the clean-up at detach.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <stdlib.h>

#include <string>
#include <vector>

#if !defined(_WIN32)
#  include <unistd.h>

#  include "support/child_process.h"
#  include "support/scratch_dir.h"
#endif

#include "support/library_state.h"
#include "tls/tls_context.h"
#include "tls/tls_session_cache.h"
#include "tls/tls_state.h"

namespace {

struct Made {
    SSL* ssl = nullptr;
};

u32 make_one(void* arg) {
    ((Made*)arg)->ssl = tls_ssl_new_for_host("ctx.test", nullptr);
    return 0;
}

TEST(TlsContext, ThreadsStartingTogetherShareOneContext) {
    test_library_attach();
    tls_cleanup();
    ASSERT_EQ(tls_globals.context, nullptr);
    std::vector<Made> made(8);
    std::vector<os_thread*> threads;
    for (Made& m : made) threads.push_back(os_thread_start(make_one, &m, 0));
    for (os_thread* t : threads) os_thread_join(t);
    ASSERT_NE(made[0].ssl, nullptr);
    for (Made& m : made) {
        ASSERT_NE(m.ssl, nullptr);
        EXPECT_EQ(SSL_get_SSL_CTX(m.ssl), SSL_get_SSL_CTX(made[0].ssl));
        tls_free(m.ssl);
    }
    // The start-up made a session cache with the stored limits.
    tls_lock_enter();
    ASSERT_NE(tls_globals.cache, nullptr);
    EXPECT_EQ(tls_globals.cache->max_per_host, tls_globals.session_max);
    tls_lock_leave();
}

// The context holds security level 2 whatever the machine's TLS
// configuration sets: the same keys and signatures are refused by every
// build. On posix the check runs in a child whose configuration lowers the
// level to 1.
TEST(TlsContext, SecurityLevelIsTheLibrarysOwn) {
#if !defined(_WIN32)
    const char* child_flag = "TARVEX_TEST_LOWERED_SECURITY_LEVEL";
    if (!getenv(child_flag)) {
        ScratchDir dir;
        const std::string conf = dir.path("openssl.cnf");
        write_file(conf,
                   "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = sys\n"
                   "[sys]\nCipherString = DEFAULT@SECLEVEL=1\n");
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        setenv("OPENSSL_CONF", conf.c_str(), 1);
        setenv(child_flag, "1", 1);
        ChildProcess child;
        bool spawned =
            child_spawn({self, "--gtest_filter=TlsContext.SecurityLevelIsTheLibrarysOwn"}, false,
                        &child);
        unsetenv(child_flag);
        unsetenv("OPENSSL_CONF");
        ASSERT_TRUE(spawned);
        EXPECT_EQ(child_wait(&child), 0);
        return;
    }
    // The configuration took effect: a context of the TLS library's own
    // has level 1 here.
    SSL_CTX* bare = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(bare, nullptr);
    ASSERT_EQ(SSL_CTX_get_security_level(bare), 1);
    SSL_CTX_free(bare);
#endif
    test_library_attach();
    tls_cleanup();
    SSL* ssl = tls_ssl_new();
    ASSERT_NE(ssl, nullptr);
    EXPECT_EQ(SSL_get_security_level(ssl), 2);
    tls_free(ssl);
}

TEST(TlsContext, SettingsMadeBeforeTheContextTakeEffectWhenItIsMade) {
    test_library_attach();
    tls_cleanup();
    tls_strong_ciphers_set(0);
    tls_validation_set(0);
    SSL* ssl = tls_ssl_new();
    ASSERT_NE(ssl, nullptr);
    EXPECT_EQ(SSL_get_verify_mode(ssl), SSL_VERIFY_NONE);
    // The full list holds suites with a SHA-1 MAC, the strong one none.
    auto has_sha1_suite = [](SSL* s) {
        STACK_OF(SSL_CIPHER)* list = SSL_get_ciphers(s);
        for (int i = 0; i < sk_SSL_CIPHER_num(list); i++)
            if (SSL_CIPHER_get_digest_nid(sk_SSL_CIPHER_value(list, i)) == NID_sha1) return true;
        return false;
    };
    EXPECT_TRUE(has_sha1_suite(ssl));
    tls_free(ssl);

    tls_strong_ciphers_set(1);
    tls_validation_set(1);
    ssl = tls_ssl_new();
    ASSERT_NE(ssl, nullptr);
    EXPECT_EQ(SSL_get_verify_mode(ssl), SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE);
    EXPECT_FALSE(has_sha1_suite(ssl));
    tls_free(ssl);
}

}  // namespace
