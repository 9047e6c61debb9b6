// A client's own server (option 28): a configuration with that server as
// its only endpoint, reached directly, used by every query of the client
// without waiting for a configuration pass.
#include <event2/event.h>
#include <stdlib.h>
#include <string.h>

#include "config/proxy_record.h"
#include "config/server_config.h"
#include "config/server_config_slots.h"
#include "engine/client.h"
#include "runtime/event_mailbox.h"
#include "runtime/runtime.h"
#include "transport/request_writer.h"
#include "transport/resolver.h"
#include "transport/server_slot.h"

enum { FIXED_SERVER_TEXT_MAX = 511 };

int port_parse(const char* text, u16* port) {
    // Canonical decimal: digits only, no leading zero, at most 65535; so
    // the number prints back as exactly the same text.
    size_t len = strlen(text);
    if (len == 0 || len > 5) return 0;
    if (len > 1 && text[0] == '0') return 0;
    u32 value = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] < '0' || text[i] > '9') return 0;
        value = value * 10 + (u32)(text[i] - '0');
    }
    if (value > 0xFFFF) return 0;
    *port = (u16)value;
    return 1;
}

// A replaced fixed configuration, closed on the I/O loop where its
// connections live.
struct config_retire {
    struct event* ev;
    server_config* config;
};

static void config_retire_cb(evutil_socket_t fd, short what, void* arg) {
    (void)fd;
    (void)what;
    config_retire* retire = (config_retire*)arg;
    server_config_close_slots(retire->config, SLOT_CLOSING);
    server_config_unref(retire->config);
    event_free(retire->ev);
    free(retire);
}

static config_retire* config_retire_new(void) {
    config_retire* retire = (config_retire*)calloc(1, sizeof *retire);
    if (!retire) return NULL;
    os_lock_enter(global_lock);
    struct event_base* base = io_loop_base;
    os_lock_leave(global_lock);
    retire->ev = event_new(base, -1, 0, config_retire_cb, retire);
    if (!retire->ev) {
        free(retire);
        return NULL;
    }
    return retire;
}

// The configuration of the fixed server ep: 0 with *out, or an error.
static u32 fixed_config_build(const endpoint* ep, server_config** out) {
    os_lock_enter(global_lock);
    server_config* config = server_config_new_from_settings();
    os_lock_leave(global_lock);
    if (!config) return TARVEX_ENOMEM;
    // The fixed server is always reached directly.
    proxy_record_release(&config->proxy);
    u32 rc = server_config_set_primary(config, ep);
    if (rc == 0) rc = server_config_create_slots(config);
    if (rc != 0) {
        server_config_unref(config);
        return rc;
    }
    *out = config;
    return 0;
}

u32 client_fixed_server_set(client_ctx* client, const char* text) {
    if (!client || !text) return TARVEX_EINVAL;
    size_t len = strlen(text);
    if (len > FIXED_SERVER_TEXT_MAX) return TARVEX_EINVAL;
    char* host = (char*)malloc(len + 1);
    if (!host) return TARVEX_ENOMEM;
    memcpy(host, text, len + 1);

    endpoint ep;
    memset(&ep, 0, sizeof ep);
    ipv4_sockaddr_init(&ep.addr);
    ep.http_port = ENDPOINT_DEFAULT_HTTP_PORT;
    ep.https_port = ENDPOINT_DEFAULT_HTTPS_PORT;
    char* colon = strchr(host, ':');
    if (colon) {
        *colon = '\0';
        if (!port_parse(colon + 1, &ep.http_port)) {
            free(host);
            return TARVEX_EINVAL;
        }
    }
    // The host name goes to the name service and into the "Host" line as
    // it is: the request writer's check refuses it here.
    if (host[0] == '\0' || !http_token_ok(host, strlen(host))) {
        free(host);
        return TARVEX_EINVAL;
    }
    ep.host = host;
    ep.host_length = (u32)strlen(host);

    u32 rc = host_resolve_ipv4(host, &ep.addr.addr);
    server_config* config = NULL;
    if (rc == 0) rc = fixed_config_build(&ep, &config);
    free(host);
    if (rc != 0) return rc;

    config_retire* retire = config_retire_new();
    if (!retire) {
        server_config_unref(config);
        return TARVEX_ENOMEM;
    }
    os_lock_enter(client->lock);
    // A closing client has given up its fixed configuration already (or is
    // about to): a new one would never be released.
    if (client->flags & CLIENT_CLOSED) {
        os_lock_leave(client->lock);
        event_free(retire->ev);
        free(retire);
        server_config_unref(config);
        return TARVEX_ECANCELED;
    }
    server_config* old = client->fixed_config;
    if (old) {
        // The previous configuration's slots are closed, so that its idle
        // connections go and its busy ones are freed when they come back.
        retire->config = old;
        rc = mailbox_post_activate(retire->ev, EV_READ);
    }
    if (rc == 0) client->fixed_config = config;
    os_lock_leave(client->lock);

    if (rc != 0 || !old) {
        event_free(retire->ev);
        free(retire);
    }
    if (rc != 0) {
        server_config_unref(config);
        return TARVEX_ENOMEM;
    }
    return 0;
}
