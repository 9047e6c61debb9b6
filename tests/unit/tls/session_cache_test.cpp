// The per-host session cache on its own, with sessions made in memory and
// the test tick offset for ageing.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <vector>

#include "support/library_state.h"
#include "platform/testing.h"
#include "tls/tls_session_cache.h"
#include "tls/tls_state.h"

namespace {

struct CacheTest : ::testing::Test {
    tls_session_cache* cache = nullptr;
    std::vector<SSL_SESSION*> made;

    void SetUp() override {
        os_tick_set_offset(0);
        cache = tls_session_cache_create();
        ASSERT_NE(cache, nullptr);
    }
    void TearDown() override {
        tls_session_cache_destroy(cache);
        for (SSL_SESSION* s : made) SSL_SESSION_free(s);
        os_tick_set_offset(0);
    }
    // A session of which the test keeps a reference of its own and gives
    // the cache another one.
    SSL_SESSION* put(const char* host, const char* name = "h.test") {
        SSL_SESSION* s = SSL_SESSION_new();
        made.push_back(s);
        SSL_SESSION_up_ref(s);
        EXPECT_EQ(tls_session_cache_put(cache, host, name, s), 0u);
        return s;
    }
    u32 count(const char* host) {
        auto* r = (tls_host_sessions*)hash_table_lookup(cache->table, host);
        return r ? r->count : 0;
    }
};

TEST_F(CacheTest, KeepsSixteenPerHostAndHandsOutTheLongestWaiting) {
    std::vector<SSL_SESSION*> s;
    for (int i = 0; i < 17; i++) s.push_back(put("h.test"));
    EXPECT_EQ(count("h.test"), 16u);
    // The first was released; the others come out oldest first, each going
    // behind the rest when it is handed out.
    for (int i = 1; i < 17; i++) EXPECT_EQ(tls_session_cache_get(cache, "h.test", "h.test"), s[i]);
    EXPECT_EQ(tls_session_cache_get(cache, "h.test", "h.test"), s[1]);
    EXPECT_EQ(tls_session_cache_get(cache, "other.test", "other.test"), nullptr);
}

// Moves the tick to t (it runs on from there).
void tick_to(u32 t) {
    os_tick_set_offset(0);
    os_tick_set_offset(t - os_tick());
}

TEST_F(CacheTest, SessionsExpireAfterTheirLifetimeAlsoAcrossTheWrap) {
    // The tick runs while the test does, so the ages are kept a few
    // milliseconds clear of the boundary.
    for (u32 start : {1000u, 0xFFFFFF00u}) {
        tick_to(start);
        u32 stored = os_tick();
        SSL_SESSION* s = put("h.test");
        tick_to(stored + 1200000u - 50u);
        EXPECT_EQ(tls_session_cache_get(cache, "h.test", "h.test"), s) << start;
        tick_to(stored + 1200000u + 50u);
        EXPECT_EQ(tls_session_cache_get(cache, "h.test", "h.test"), nullptr) << start;
        EXPECT_EQ(count("h.test"), 0u);
    }
}

TEST_F(CacheTest, ExpiredSessionsAheadAreDroppedAndTheNextOneServes) {
    tick_to(5000);
    put("h.test");
    tick_to(5000 + 1000000);
    SSL_SESSION* young = put("h.test");
    tick_to(5000 + 1300000);
    EXPECT_EQ(tls_session_cache_get(cache, "h.test", "h.test"), young);
    EXPECT_EQ(count("h.test"), 1u);
}

TEST_F(CacheTest, MaximumZeroKeepsNothingAndALowerMaximumTrimsNothing) {
    tls_session_cache_set(cache, TLS_CACHE_SET_MAX, 0);
    put("zero.test");
    EXPECT_EQ(count("zero.test"), 0u);
    EXPECT_EQ(tls_session_cache_get(cache, "zero.test", "h.test"), nullptr);

    tls_session_cache_set(cache, TLS_CACHE_SET_MAX, 16);
    std::vector<SSL_SESSION*> s;
    for (int i = 0; i < 16; i++) s.push_back(put("h.test"));
    tls_session_cache_set(cache, TLS_CACHE_SET_MAX, 4);
    EXPECT_EQ(count("h.test"), 16u);
    SSL_SESSION* newest = put("h.test");
    EXPECT_EQ(count("h.test"), 16u);
    EXPECT_EQ(tls_session_cache_get(cache, "h.test", "h.test"), s[1]);
    (void)newest;
    tls_session_cache_set(cache, 99, 1);  // an unknown selector changes nothing
    EXPECT_EQ(cache->max_per_host, 4u);
}

TEST_F(CacheTest, SessionsServeOnlyTheNameTheyWereVerifiedFor) {
    SSL_SESSION* for_host = put("h.test", "h.test");
    SSL_SESSION* for_domain = put("h.test", "cert.example");
    SSL_SESSION* unverified = put("h.test", nullptr);
    EXPECT_EQ(tls_session_cache_get(cache, "h.test", "cert.example"), for_domain);
    EXPECT_EQ(tls_session_cache_get(cache, "h.test", "CERT.example"), for_domain);
    EXPECT_EQ(tls_session_cache_get(cache, "h.test", "h.test"), for_host);
    EXPECT_EQ(tls_session_cache_get(cache, "h.test", nullptr), unverified);
    EXPECT_EQ(tls_session_cache_get(cache, "h.test", "third.test"), nullptr);
}

TEST_F(CacheTest, ForgetAndClearDropSessions) {
    put("a.test");
    put("b.test");
    tls_session_cache_forget(cache, "a.test");
    tls_session_cache_forget(cache, "unknown.test");
    EXPECT_EQ(tls_session_cache_get(cache, "a.test", "h.test"), nullptr);
    EXPECT_NE(tls_session_cache_get(cache, "b.test", "h.test"), nullptr);
    tls_session_cache_clear(cache);
    EXPECT_EQ(tls_session_cache_get(cache, "b.test", "h.test"), nullptr);
    put("b.test");
    EXPECT_EQ(count("b.test"), 1u);
    EXPECT_EQ(tls_session_cache_put(nullptr, "b.test", nullptr, made.back()), 22u);
}

// The process cache behind the entry points.
TEST(SessionCacheEntryPoints, SwitchingOffAndOnKeepsTheLastLimits) {
    test_library_attach();
    tls_session_max_set(5);
    tls_session_lifetime_set(60000);
    EXPECT_EQ(tls_session_cache_enable(0), 0u);
    EXPECT_EQ(tls_globals.cache, nullptr);
    tls_session_save(nullptr, "h.test");
    EXPECT_EQ(tls_session_cache_enable(1), 0u);
    ASSERT_NE(tls_globals.cache, nullptr);
    EXPECT_EQ(tls_globals.cache->max_per_host, 5u);
    EXPECT_EQ(tls_globals.cache->lifetime_ms, 60000u);
    tls_session_max_set(TLS_SESSIONS_PER_HOST_DEFAULT);
    tls_session_lifetime_set(TLS_SESSION_LIFETIME_DEFAULT_MS);
    EXPECT_EQ(tls_globals.cache->max_per_host, 16u);
}

TEST(SessionCacheEntryPoints, VerificationChangesFlushTheCache) {
    test_library_attach();
    tls_session_cache_enable(1);
    auto stored = [] {
        SSL_SESSION* s = SSL_SESSION_new();
        tls_lock_enter();
        EXPECT_EQ(tls_session_cache_put(tls_globals.cache, "flush.test", "flush.test", s), 0u);
        tls_lock_leave();
    };
    auto present = [] {
        tls_lock_enter();
        bool found =
            tls_session_cache_get(tls_globals.cache, "flush.test", "flush.test") != nullptr;
        tls_lock_leave();
        return found;
    };
    stored();
    ASSERT_TRUE(present());
    tls_validation_set(1);  // no change: the cache stays
    EXPECT_TRUE(present());
    tls_validation_set(0);
    EXPECT_FALSE(present());
    tls_validation_set(1);

    stored();
    tls_ca_file_set("/nonexistent/ca.pem");
    EXPECT_FALSE(present());
    stored();
    tls_ca_file_set("/nonexistent/ca.pem");  // the same text: nothing changes
    EXPECT_TRUE(present());
    tls_ca_file_set(nullptr);
    EXPECT_FALSE(present());

    stored();
    tls_ca_dir_set("/nonexistent");
    EXPECT_FALSE(present());
    tls_ca_dir_set(nullptr);
}

}  // namespace
