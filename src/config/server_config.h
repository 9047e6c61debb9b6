// The reference-counted server configuration that every request uses: four
// endpoints with their server slots, the proxy record, the identity header
// lines, the certificate domain name, the service sets, the two error
// thresholds and the usable bits of the primary and secondary slots.
#ifndef TARVEX_CONFIG_SERVER_CONFIG_H
#define TARVEX_CONFIG_SERVER_CONFIG_H

#include "config/endpoint.h"
#include "config/proxy_record.h"
#include "foundation/hash_table.h"
#include "foundation/list.h"
#include "platform/platform.h"

struct server_slot;

// Slot and endpoint indexes.
enum {
    CONFIG_PRIMARY = 0,
    CONFIG_SECONDARY = 1,
    CONFIG_FALLBACK = 2,
    CONFIG_FALLBACK2 = 3,
    CONFIG_SLOT_COUNT = 4,
};

// Usable bits.
enum {
    CONFIG_USABLE_PRIMARY = 1,
    CONFIG_USABLE_SECONDARY = 2,
};

#define CONFIG_BENCHMARK_THRESHOLD_DEFAULT 5u
#define CONFIG_DISABLE_THRESHOLD_DEFAULT   10u

struct server_config {
    list_link links;                        // node in the retired list
    server_slot* slots[CONFIG_SLOT_COUNT];  // owned; none before create_slots
    endpoint endpoints[CONFIG_SLOT_COUNT];
    proxy_record proxy;
    char* headers;    // identity header lines, owned
    u32 headers_len;  // bytes, without the NUL
    char* domain;     // certificate name, owned
    hash_table* local_services;
    hash_table* remote_services;
    os_lock* lock;
    u32 benchmark_threshold;
    u32 disable_threshold;
    u32 refs;    // under the lock
    u32 usable;  // under the lock
};

server_config* server_config_new(void);
// A new configuration with the identity lines and the proxy of the
// current settings (either may be absent); NULL without memory, also when
// a proxy is set and its texts cannot be copied. The caller holds
// global_lock.
server_config* server_config_new_from_settings(void);

u32 server_config_set_primary(server_config* config, const endpoint* ep);
u32 server_config_set_secondary(server_config* config, const endpoint* ep);
u32 server_config_set_fallback(server_config* config, const endpoint* first,
                               const endpoint* second);
// 0, or 12 with the configuration's proxy record left empty when a text
// cannot be copied.
u32 server_config_set_proxy(server_config* config, const proxy_record* source);
u32 server_config_set_headers(server_config* config, const char* text, u32 len);
u32 server_config_set_domain(server_config* config, const char* name);

u32 server_config_ref(server_config* config);
// Frees the configuration when the count reaches 0.
u32 server_config_unref(server_config* config);
void server_config_free(server_config* config);

// Clears the usable bit of the primary or secondary slot; returns the
// number of usable bits left.
u32 server_config_disable_slot(server_config* config, server_slot* slot);
// 0 when the configuration exists and a primary or secondary slot is
// usable, else 107.
u32 server_config_ready(server_config* config);

#endif
