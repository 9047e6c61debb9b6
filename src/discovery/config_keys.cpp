// The tuning keys of the configuration document.
#include "discovery/config_keys.h"

#include <jansson.h>
#include <stdlib.h>
#include <string.h>

#include "config/global_lock.h"
#include "config/server_config.h"
#include "config/settings_block.h"
#include "discovery/stats_timer.h"
#include "discovery/testing.h"
#include "runtime/runtime.h"
#include "tarvex.h"
#include "tls/tls_session_cache.h"

static const char kSessionCache[] = "SSLSessionCache";

static u32 refresh_interval_apply(const config_key* row, u32 phase, config_key_target* t) {
    (void)phase;
    t->refresh_interval_ms = interval_ms_from_seconds(row->number);
    return 0;
}

static u32 retry_interval_apply(const config_key* row, u32 phase, config_key_target* t) {
    (void)phase;
    t->retry_interval_ms =
        row->number == 0 ? (u32)RETRY_INTERVAL_FOR_ZERO_MS : interval_ms_from_seconds(row->number);
    return 0;
}

static u32 stats_interval_apply(const config_key* row, u32 phase, config_key_target* t) {
    (void)phase;
    (void)t;
    os_lock_enter(global_lock);
    u32 before = process_settings.stats_interval;
    process_settings.stats_interval = interval_ms_from_seconds(row->number);
    if (before == 0) stats_timer_resume();
    os_lock_leave(global_lock);
    return 0;
}

static u32 enforce_ssl_apply(const config_key* row, u32 phase, config_key_target* t) {
    if (phase == 0) {
        if (row->number) t->use_tls = 1;
        return 0;
    }
    os_lock_enter(global_lock);
    process_settings.enforce_ssl = row->number ? 1 : 0;
    os_lock_leave(global_lock);
    return 0;
}

static u32 benchmark_threshold_apply(const config_key* row, u32 phase, config_key_target* t) {
    (void)phase;
    if (t->pass_config) t->pass_config->benchmark_threshold = row->number;
    return 0;
}

static u32 disable_threshold_apply(const config_key* row, u32 phase, config_key_target* t) {
    (void)phase;
    if (t->pass_config) t->pass_config->disable_threshold = row->number;
    return 0;
}

static u32 use_last_ip_apply(const config_key* row, u32 phase, config_key_target* t) {
    (void)phase;
    (void)t;
    os_lock_enter(global_lock);
    process_settings.use_last_ip = row->number ? 1 : 0;
    os_lock_leave(global_lock);
    return 0;
}

static u32 domain_name_apply(const config_key* row, u32 phase, config_key_target* t) {
    if (phase != 0 || !t->pass_config) return 0;
    return server_config_set_domain(t->pass_config, row->text);
}

static u32 session_cache_enable_apply(const config_key* row, u32 phase, config_key_target* t) {
    (void)phase;
    (void)t;
    return tls_session_cache_enable(row->number);
}

static u32 sessions_per_server_apply(const config_key* row, u32 phase, config_key_target* t) {
    (void)phase;
    (void)t;
    return tls_session_max_set(row->number);
}

// The lifetime is taken only when it ends before the next refresh pass plus
// a minute; both sides are compared in 64 bits, so that a saturated refresh
// interval does not wrap to a small bound.
static u32 session_expire_apply(const config_key* row, u32 phase, config_key_target* t) {
    (void)phase;
    if (row->number < 1) return 0;
    u64 lifetime = (u64)row->number * 1000u;
    if (lifetime >= (u64)t->refresh_interval_ms + SESSION_EXPIRE_MARGIN_MS) return 0;
    return tls_session_lifetime_set((u32)lifetime);
}

config_key config_key_table[CONFIG_KEY_COUNT] = {
    {"benchmark", NULL, CONFIG_KEY_BOOLEAN, 0, 0, NULL, NULL},
    {"benchmarkInterval", NULL, CONFIG_KEY_INTEGER, 1, 0, NULL, refresh_interval_apply},
    {"benchmarkErrorInterval", NULL, CONFIG_KEY_INTEGER, 1, 0, NULL, retry_interval_apply},
    {"statsInterval", NULL, CONFIG_KEY_INTEGER, 1, 0, NULL, stats_interval_apply},
    {"enforceSSL", NULL, CONFIG_KEY_BOOLEAN, 0, 0, NULL, enforce_ssl_apply},
    {"benchmarkThreshold", NULL, CONFIG_KEY_INTEGER, 0, 0, NULL, benchmark_threshold_apply},
    {"disableThreshold", NULL, CONFIG_KEY_INTEGER, 0, 0, NULL, disable_threshold_apply},
    {"disableLastUsedIP", NULL, CONFIG_KEY_BOOLEAN, 0, 0, NULL, use_last_ip_apply},
    {"domainName", NULL, CONFIG_KEY_STRING, 0, 0, NULL, domain_name_apply},
    {"enabled", kSessionCache, CONFIG_KEY_BOOLEAN, 0, 0, NULL, session_cache_enable_apply},
    {"maxSessionsPerServer", kSessionCache, CONFIG_KEY_INTEGER, 0, 0, NULL,
     sessions_per_server_apply},
    {"sessionExpireTime", kSessionCache, CONFIG_KEY_INTEGER, 1, 0, NULL, session_expire_apply},
};

u8 config_key_present[CONFIG_KEY_COUNT];

u32 interval_ms_from_seconds(u32 seconds) {
    u64 ms = (u64)seconds * 1000u;
    return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)ms;
}

u32 config_key_read(json_t* root, config_key* row) {
    json_t* holder = root;
    if (row->parent) {
        holder = json_object_get(root, row->parent);
        if (!holder || !json_is_object(holder)) return TARVEX_ENOENT;
    }
    json_t* member = json_object_get(holder, row->key);
    if (!member) return TARVEX_EINVAL;
    switch (row->type) {
    case CONFIG_KEY_STRING: {
        if (!json_is_string(member)) return TARVEX_EINVAL;
        char* copy = strdup(json_string_value(member));
        if (!copy) return TARVEX_ENOMEM;
        free(row->text);
        row->text = copy;
        return 0;
    }
    case CONFIG_KEY_INTEGER: {
        if (!json_is_integer(member)) return TARVEX_EINVAL;
        json_int_t v = json_integer_value(member);
        if (v < 0) return 0;  // present; the earlier value stays
        if (row->in_seconds)
            row->number = (u64)v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)v;
        else
            row->number = (u32)(u64)v;
        return 0;
    }
    case CONFIG_KEY_BOOLEAN:
        if (!json_is_boolean(member)) return TARVEX_EINVAL;
        row->number = json_is_true(member) ? 1 : 0;
        return 0;
    default: return TARVEX_EINVAL;
    }
}

void config_keys_read(json_t* root) {
    for (u32 i = 0; i < CONFIG_KEY_COUNT; i++) {
        config_key* row = &config_key_table[i];
        if (row->type == CONFIG_KEY_STRING) {
            // A text is never carried from one document to the next.
            free(row->text);
            row->text = NULL;
        }
        config_key_present[i] = config_key_read(root, row) == 0 ? 1 : 0;
    }
}

void config_keys_presence_clear(void) { memset(config_key_present, 0, sizeof config_key_present); }

void config_key_handlers_run(config_key_target* target, u32 phase) {
    for (u32 i = 0; i < CONFIG_KEY_COUNT; i++) {
        const config_key* row = &config_key_table[i];
        if (config_key_present[i] && row->handler) (void)row->handler(row, phase, target);
    }
}

void config_keys_texts_free(void) {
    for (u32 i = 0; i < CONFIG_KEY_COUNT; i++) {
        config_key* row = &config_key_table[i];
        if (row->type != CONFIG_KEY_STRING) continue;
        free(row->text);
        row->text = NULL;
    }
}

void config_keys_test_reset(void) {
    config_keys_texts_free();
    for (u32 i = 0; i < CONFIG_KEY_COUNT; i++) config_key_table[i].number = 0;
    config_keys_presence_clear();
}
