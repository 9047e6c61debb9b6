// The tuning keys: how each is read (types, wrong types, negatives, the
// enclosing object), what applying them changes, and the intervals that
// saturate instead of wrapping.
#include <gtest/gtest.h>

#include <string>

#include "config/global_lock.h"
#include "config/server_config.h"
#include "config/settings_block.h"
#include "discovery/config_document.h"
#include "discovery/config_keys.h"
#include "discovery/testing.h"
#include "support/library_state.h"
#include "tls/tls_session_cache.h"
#include "tls/tls_state.h"

namespace {

u32 ignore_name(void*, const char*, u32) { return 0; }

class ConfigKeys : public ::testing::Test {
protected:
    void SetUp() override {
        test_settings_reset();
        config_keys_test_reset();
        tls_session_lifetime_set(TLS_SESSION_LIFETIME_DEFAULT_MS);
        tls_session_max_set(TLS_SESSIONS_PER_HOST_DEFAULT);
        pass_config = server_config_new();
        ASSERT_NE(nullptr, pass_config);
        target.refresh_interval_ms = 3300000;
        target.retry_interval_ms = 60000;
        target.use_tls = 0;
        target.pass_config = pass_config;
    }
    void TearDown() override {
        service_set_free_all();
        server_config_unref(pass_config);
        config_keys_test_reset();
        tls_session_lifetime_set(TLS_SESSION_LIFETIME_DEFAULT_MS);
        tls_session_max_set(TLS_SESSIONS_PER_HOST_DEFAULT);
        tls_session_cache_enable(1);
        test_settings_reset();
    }
    void service_set_free_all() {
        hash_table_destroy(local, nullptr, free);
        hash_table_destroy(remote, nullptr, free);
        local = remote = nullptr;
    }
    // Reads a document whose "servers" array is given, so its keys count.
    void read(const std::string& members) {
        std::string doc =
            "{\"servers\": [\"a.test\"]" + (members.empty() ? "" : ", " + members) + "}";
        config_document_out out{ignore_name, nullptr, &local, &remote};
        config_keys_presence_clear();
        ASSERT_EQ(0u,
                  config_document_parse(reinterpret_cast<const u8*>(doc.data()), doc.size(), &out))
            << doc;
    }
    void apply_both() {
        config_key_handlers_run(&target, 0);
        config_key_handlers_run(&target, 1);
    }
    static u32 lifetime() {
        tls_lock_enter();
        u32 v = tls_globals.session_lifetime_ms;
        tls_lock_leave();
        return v;
    }

    server_config* pass_config = nullptr;
    config_key_target target{};
    hash_table* local = nullptr;
    hash_table* remote = nullptr;
};

TEST_F(ConfigKeys, EachKeyIsPresentOnlyWithItsOwnJsonType) {
    struct Case {
        const char* members;
        u32 row;
        u8 present;
        u32 value;
    };
    const Case cases[] = {
        {R"("benchmark": false)", KEY_BENCHMARK, 1, 0},
        {R"("benchmark": true)", KEY_BENCHMARK, 1, 1},
        {R"("benchmark": 0)", KEY_BENCHMARK, 0, 0},
        {R"("benchmark": "false")", KEY_BENCHMARK, 0, 0},
        {R"("benchmarkThreshold": 7)", KEY_BENCHMARK_THRESHOLD, 1, 7},
        {R"("benchmarkThreshold": 7.0)", KEY_BENCHMARK_THRESHOLD, 0, 0},
        {R"("benchmarkThreshold": "7")", KEY_BENCHMARK_THRESHOLD, 0, 0},
        {R"("benchmarkThreshold": true)", KEY_BENCHMARK_THRESHOLD, 0, 0},
        // A value above 32 bits keeps its low 32 bits, except for the keys
        // given in seconds, which saturate.
        {R"("disableThreshold": 4294967298)", KEY_DISABLE_THRESHOLD, 1, 2},
        {R"("benchmarkInterval": 4294967298)", KEY_BENCHMARK_INTERVAL, 1, 0xFFFFFFFFu},
        // A negative number counts as present with its earlier value (0).
        {R"("benchmarkInterval": -5)", KEY_BENCHMARK_INTERVAL, 1, 0},
        {R"("domainName": 5)", KEY_DOMAIN_NAME, 0, 0},
        {R"("enforceSSL": null)", KEY_ENFORCE_SSL, 0, 0},
        // The session-cache keys live in their object only.
        {R"("SSLSessionCache": {"maxSessionsPerServer": 3})", KEY_MAX_SESSIONS_PER_SERVER, 1, 3},
        {R"("maxSessionsPerServer": 3)", KEY_MAX_SESSIONS_PER_SERVER, 0, 0},
        {R"("SSLSessionCache": 5)", KEY_MAX_SESSIONS_PER_SERVER, 0, 0},
        {R"("SSLSessionCache": [{"maxSessionsPerServer": 3}])", KEY_MAX_SESSIONS_PER_SERVER, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        config_keys_test_reset();
        read(c.members);
        EXPECT_EQ(c.present, config_key_present[c.row]);
        EXPECT_EQ(c.value, config_key_table[c.row].number);
        for (u32 i = 0; i < CONFIG_KEY_COUNT; i++) {
            if (i != c.row) {
                EXPECT_EQ(0, config_key_present[i]) << config_key_table[i].key;
            }
        }
    }
}

TEST_F(ConfigKeys, ANegativeIntervalKeepsTheEarlierValueAndTheValuesOutlastTheDocument) {
    // First document: -5 counts as present with value 0, so no refresh timer.
    read(R"("benchmarkInterval": -5)");
    ASSERT_EQ(1, config_key_present[KEY_BENCHMARK_INTERVAL]);
    apply_both();
    EXPECT_EQ(0u, target.refresh_interval_ms);

    read(R"("benchmarkInterval": 120, "disableThreshold": 3)");
    apply_both();
    EXPECT_EQ(120000u, target.refresh_interval_ms);

    // Later: -5 keeps 120; a document without the key leaves it unapplied.
    target.refresh_interval_ms = 1;
    read(R"("benchmarkInterval": -5)");
    apply_both();
    EXPECT_EQ(120000u, target.refresh_interval_ms);
    target.refresh_interval_ms = 1;
    read("");
    EXPECT_EQ(0, config_key_present[KEY_DISABLE_THRESHOLD]);
    apply_both();
    EXPECT_EQ(1u, target.refresh_interval_ms);
    EXPECT_EQ(3u, config_key_table[KEY_DISABLE_THRESHOLD].number);
}

TEST_F(ConfigKeys, IntervalsInSecondsSaturateInsteadOfWrapping) {
    struct Case {
        const char* members;
        u32 refresh, retry, stats;
    };
    // 4294968 s is 4 294 968 000 ms, above 32 bits: it would wrap to 704 ms.
    const Case cases[] = {
        {R"("benchmarkInterval": 3300, "benchmarkErrorInterval": 60, "statsInterval": 1800)",
         3300000, 60000, 1800000},
        {R"("benchmarkInterval": 4294967, "benchmarkErrorInterval": 4294967, "statsInterval": 4294967)",
         4294967000u, 4294967000u, 4294967000u},
        {R"("benchmarkInterval": 4294968, "benchmarkErrorInterval": 4294968, "statsInterval": 4294968)",
         0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {R"("benchmarkInterval": 9223372036854775807, "benchmarkErrorInterval": 17179869184,
            "statsInterval": 8589934592)",
         0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
        // 0: no refresh timer, the default retry interval, no statistics.
        {R"("benchmarkInterval": 0, "benchmarkErrorInterval": 0, "statsInterval": 0)", 0, 60000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        read(c.members);
        apply_both();
        EXPECT_EQ(c.refresh, target.refresh_interval_ms);
        EXPECT_EQ(c.retry, target.retry_interval_ms);
        os_lock_enter(global_lock);
        EXPECT_EQ(c.stats, process_settings.stats_interval);
        os_lock_leave(global_lock);
    }
}

TEST_F(ConfigKeys, SessionExpireTimeIsTakenOnlyBelowTheRefreshIntervalPlusAMinute) {
    struct Case {
        const char* members;
        u32 lifetime;
    };
    const Case cases[] = {
        // 3 600 000 ms is not below 3 300 000 + 60 000 ms.
        {R"("benchmarkInterval": 3300, "SSLSessionCache": {"sessionExpireTime": 3600})",
         TLS_SESSION_LIFETIME_DEFAULT_MS},
        {R"("benchmarkInterval": 3300, "SSLSessionCache": {"sessionExpireTime": 3000})", 3000000},
        {R"("benchmarkInterval": 3300, "SSLSessionCache": {"sessionExpireTime": 3359})", 3359000},
        {R"("benchmarkInterval": 3300, "SSLSessionCache": {"sessionExpireTime": 3360})",
         TLS_SESSION_LIFETIME_DEFAULT_MS},
        {R"("benchmarkInterval": 3300, "SSLSessionCache": {"sessionExpireTime": 0})",
         TLS_SESSION_LIFETIME_DEFAULT_MS},
        // Without "benchmarkInterval" the bound is the interval in force.
        {R"("SSLSessionCache": {"sessionExpireTime": 3000})", 3000000},
        // A saturated refresh interval is no small bound: the sum does not wrap.
        {R"("benchmarkInterval": 99999999, "SSLSessionCache": {"sessionExpireTime": 4294967})",
         4294967000u},
        // A saturated lifetime is not below any bound a 32-bit interval gives.
        {R"("benchmarkInterval": 3300, "SSLSessionCache": {"sessionExpireTime": 99999999})",
         TLS_SESSION_LIFETIME_DEFAULT_MS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        config_keys_test_reset();
        tls_session_lifetime_set(TLS_SESSION_LIFETIME_DEFAULT_MS);
        target.refresh_interval_ms = 3300000;
        read(c.members);
        apply_both();
        EXPECT_EQ(c.lifetime, lifetime());
    }
}

TEST_F(ConfigKeys, ApplyingChangesThePassTheSettingsAndTheSessionCache) {
    read(R"("enforceSSL": true, "benchmarkThreshold": 8, "disableThreshold": 12,
            "disableLastUsedIP": false, "domainName": "cert.example.test",
            "SSLSessionCache": {"enabled": false, "maxSessionsPerServer": 4})");
    config_key_handlers_run(&target, 0);
    // Phase 0: the pass's requests go over TLS and the domain name is set;
    // the enforceSSL setting waits for phase 1.
    EXPECT_EQ(1, target.use_tls);
    ASSERT_NE(nullptr, pass_config->domain);
    EXPECT_STREQ("cert.example.test", pass_config->domain);
    EXPECT_EQ(8u, pass_config->benchmark_threshold);
    EXPECT_EQ(12u, pass_config->disable_threshold);
    os_lock_enter(global_lock);
    EXPECT_EQ(0, process_settings.enforce_ssl);
    EXPECT_EQ(0, process_settings.use_last_ip);  // false switches "UseLastIP" off, not the inverse
    os_lock_leave(global_lock);
    tls_lock_enter();
    EXPECT_EQ(nullptr, tls_globals.cache);
    EXPECT_EQ(4u, tls_globals.session_max);
    tls_lock_leave();

    // Phase 1 on the new configuration: the setting, no domain name.
    server_config* built = server_config_new();
    ASSERT_NE(nullptr, built);
    target.pass_config = built;
    config_key_handlers_run(&target, 1);
    EXPECT_EQ(nullptr, built->domain);
    EXPECT_EQ(8u, built->benchmark_threshold);
    os_lock_enter(global_lock);
    EXPECT_EQ(1, process_settings.enforce_ssl);
    os_lock_leave(global_lock);
    server_config_unref(built);
    target.pass_config = pass_config;

    // The opposite values, and an empty domain name clears it.
    read(R"("enforceSSL": false, "disableLastUsedIP": true, "domainName": "",
            "SSLSessionCache": {"enabled": true})");
    target.use_tls = 0;
    apply_both();
    EXPECT_EQ(0, target.use_tls);
    EXPECT_EQ(nullptr, pass_config->domain);
    os_lock_enter(global_lock);
    EXPECT_EQ(0, process_settings.enforce_ssl);
    EXPECT_EQ(1, process_settings.use_last_ip);
    os_lock_leave(global_lock);
    tls_lock_enter();
    EXPECT_NE(nullptr, tls_globals.cache);
    tls_lock_leave();
}

TEST_F(ConfigKeys, TheDomainNameIsFreedWhenThePassEndsAndNotCarriedToTheNextDocument) {
    read(R"("domainName": "one.test")");
    ASSERT_NE(nullptr, config_key_table[KEY_DOMAIN_NAME].text);
    read("");
    EXPECT_EQ(nullptr, config_key_table[KEY_DOMAIN_NAME].text);
    EXPECT_EQ(0, config_key_present[KEY_DOMAIN_NAME]);
    read(R"("domainName": "two.test")");
    config_keys_texts_free();
    EXPECT_EQ(nullptr, config_key_table[KEY_DOMAIN_NAME].text);
}

}  // namespace
