// The configuration built from the last-used address.
#include "config/last_ip_bootstrap.h"

#include <stdlib.h>
#include <string.h>

#include "config/endpoint.h"
#include "config/global_lock.h"
#include "config/server_config.h"
#include "config/server_config_slots.h"
#include "config/settings_block.h"
#include "config/sibling_files.h"
#include "tarvex.h"

u32 last_ip_bootstrap(server_config** out) {
    if (!out) return TARVEX_EINVAL;
    *out = NULL;
    char* text = NULL;
    if (last_ip_file_read(&text) != 0) return TARVEX_EINVAL;
    u32 addr = 0;
    int parsed = ipv4_parse(text, &addr);
    free(text);
    if (parsed != 1) return TARVEX_EINVAL;

    os_lock_enter(global_lock);
    server_config* config = server_config_new_from_settings();
    if (!config) {
        os_lock_leave(global_lock);
        return TARVEX_ENOMEM;
    }
    endpoint* primary = &config->endpoints[CONFIG_PRIMARY];
    const char* name = process_settings.bootstrap_server;
    if (name) {
        primary->host = strdup(name);
        if (!primary->host) {
            server_config_free(config);
            os_lock_leave(global_lock);
            return TARVEX_ENOMEM;
        }
        primary->host_length = (u32)strlen(primary->host);
    }
    primary->addr.family = IPV4_FAMILY_INET;
    ipv4_sockaddr_set_port(&primary->addr, ENDPOINT_DEFAULT_HTTP_PORT);
    primary->addr.addr = addr;
    // A configuration without its primary slot (no "BootstrapServer" to
    // name the server, or no memory) would answer every query with "no
    // server" until the first pass; without it queries wait for that pass.
    u32 result = server_config_create_slots(config);
    if (result != 0) {
        server_config_free(config);
        os_lock_leave(global_lock);
        return result;
    }
    *out = config;
    os_lock_leave(global_lock);
    return 0;
}
