// The twelve tuning keys of the configuration document: their table (name,
// enclosing object, type, last value, handler), which of them the current
// pass's document held, how each is read and how the present ones apply.
//
// The integer and boolean values outlast the pass and keep their value
// from document to document; the one text value ("domainName") is freed
// when the pass ends. Everything here runs on the configuration thread;
// the handlers that change settings take global_lock themselves.
#ifndef TARVEX_DISCOVERY_CONFIG_KEYS_H
#define TARVEX_DISCOVERY_CONFIG_KEYS_H

#include "platform/platform.h"

struct json_t;
struct server_config;

enum {
    CONFIG_KEY_STRING = 0,
    CONFIG_KEY_INTEGER = 1,
    CONFIG_KEY_BOOLEAN = 2,
};

// Rows of config_key_table, in table order.
enum {
    KEY_BENCHMARK = 0,
    KEY_BENCHMARK_INTERVAL,
    KEY_BENCHMARK_ERROR_INTERVAL,
    KEY_STATS_INTERVAL,
    KEY_ENFORCE_SSL,
    KEY_BENCHMARK_THRESHOLD,
    KEY_DISABLE_THRESHOLD,
    KEY_DISABLE_LAST_USED_IP,
    KEY_DOMAIN_NAME,
    KEY_SSL_SESSION_CACHE_ENABLED,
    KEY_MAX_SESSIONS_PER_SERVER,
    KEY_SESSION_EXPIRE_TIME,
    CONFIG_KEY_COUNT
};

enum {
    RETRY_INTERVAL_FOR_ZERO_MS = 60000,
    SESSION_EXPIRE_MARGIN_MS = 60000,
};

// What the handlers change in the pass besides the settings and the TLS
// session cache. The caller fills it from its pass and takes it back.
struct config_key_target {
    u32 refresh_interval_ms;            // "benchmarkInterval"; 0: no refresh timer
    u32 retry_interval_ms;              // "benchmarkErrorInterval"
    u8 use_tls;                         // phase 0: "enforceSSL" true sets it to 1
    struct server_config* pass_config;  // thresholds and domain name; NULL: left out
};

struct config_key;
typedef u32 (*config_key_handler)(const config_key* row, u32 phase, config_key_target* target);

struct config_key {
    const char* key;
    const char* parent;          // enclosing object, NULL at the top level
    u32 type;                    // CONFIG_KEY_*
    u32 in_seconds;              // the document gives seconds, applied as milliseconds
    u32 number;                  // integer and boolean value
    char* text;                  // string value, owned
    config_key_handler handler;  // NULL: the pass reads the value itself
};

extern config_key config_key_table[CONFIG_KEY_COUNT];
// 1 for each key that the pass's document held with a usable value.
extern u8 config_key_present[CONFIG_KEY_COUNT];

// Reads one row from the document. 0 (present); 2 (the enclosing object is
// missing or not an object); 22 (the member is missing or of another JSON
// type: a real number is no integer, 1 is no boolean). An integer of 0 or
// more is stored; a key given in seconds saturates at 0xFFFFFFFF, any
// other keeps the low 32 bits. A negative integer counts as present and
// keeps the earlier value.
u32 config_key_read(struct json_t* root, config_key* row);
// Reads every row in table order and sets its presence byte.
void config_keys_read(struct json_t* root);
// A pass begins: no key is present.
void config_keys_presence_clear(void);
// Runs the handler of every present key, in table order. Phase 0 comes
// before the status probes, phase 1 after the new configuration is built.
void config_key_handlers_run(config_key_target* target, u32 phase);
// A pass ends: the text values are freed.
void config_keys_texts_free(void);

// seconds x 1000, saturated at 0xFFFFFFFF instead of wrapping.
u32 interval_ms_from_seconds(u32 seconds);

#endif
