// Server configurations: construction, setters, references and freeing.
#include "config/server_config.h"

#include <stdlib.h>
#include <string.h>

#include "config/identity_headers.h"
#include "config/service_set.h"
#include "foundation/locked_record.h"
#include "foundation/secret.h"
#include "transport/server_slot.h"

static void endpoint_init_server(endpoint* ep) {
    memset(ep, 0, sizeof *ep);
    ipv4_sockaddr_init(&ep->addr);
    ep->http_port = 80;
    ep->https_port = 443;
}

server_config* server_config_new(void) {
    os_lock* lock;
    server_config* c = (server_config*)locked_record_new(sizeof *c, &lock);
    if (!c) return NULL;
    c->lock = lock;
    list_init(&c->links);
    endpoint_init_server(&c->endpoints[CONFIG_PRIMARY]);
    endpoint_init_server(&c->endpoints[CONFIG_SECONDARY]);
    // The two fallback endpoints stay all zero.
    proxy_record_init(&c->proxy);
    c->benchmark_threshold = CONFIG_BENCHMARK_THRESHOLD_DEFAULT;
    c->disable_threshold = CONFIG_DISABLE_THRESHOLD_DEFAULT;
    c->refs = 1;
    c->usable = 0;
    return c;
}

server_config* server_config_new_from_settings(void) {
    server_config* c = server_config_new();
    if (!c) return NULL;
    // Without identity lines or without a proxy setting the configuration
    // still works; a proxy that is set but cannot be copied fails it, since
    // its queries would go around the proxy.
    (void)identity_headers_build(&c->headers, &c->headers_len);
    if (proxy_record_from_settings(&c->proxy) == TARVEX_ENOMEM) {
        server_config_free(c);
        return NULL;
    }
    return c;
}

// Replaces *dst with a copy of *src; 12 when the copy has no host.
static u32 endpoint_copy(endpoint* dst, const endpoint* src) {
    free(dst->host);
    *dst = *src;
    dst->host = src->host ? strdup(src->host) : NULL;
    if (!dst->host) {
        // Never leave a length that promises a host the record lacks.
        dst->host_length = 0;
        return TARVEX_ENOMEM;
    }
    return 0;
}

u32 server_config_set_primary(server_config* config, const endpoint* ep) {
    return endpoint_copy(&config->endpoints[CONFIG_PRIMARY], ep);
}

u32 server_config_set_secondary(server_config* config, const endpoint* ep) {
    return endpoint_copy(&config->endpoints[CONFIG_SECONDARY], ep);
}

u32 server_config_set_fallback(server_config* config, const endpoint* first,
                               const endpoint* second) {
    if (first && endpoint_copy(&config->endpoints[CONFIG_FALLBACK], first) != 0)
        return TARVEX_ENOMEM;
    if (second) (void)endpoint_copy(&config->endpoints[CONFIG_FALLBACK2], second);
    return 0;
}

u32 server_config_set_proxy(server_config* config, const proxy_record* source) {
    proxy_record* dst = &config->proxy;
    if (dst == source) return 0;
    proxy_record_release(dst);
    dst->addr = source->addr;
    dst->scheme = source->scheme;
    if (source->proxy) dst->proxy = strdup(source->proxy);
    if (source->user) dst->user = strdup(source->user);
    if (source->password) dst->password = strdup(source->password);
    if ((source->proxy && !dst->proxy) || (source->user && !dst->user) ||
        (source->password && !dst->password)) {
        proxy_record_release(dst);
        return TARVEX_ENOMEM;
    }
    if (source->auth_line) {
        // A private copy: the source's buffer belongs to the connections of
        // the source configuration and its count is not shared across
        // threads.
        const refbuf* line = source->auth_line;
        u8* bytes = (u8*)malloc(line->len ? line->len : 1);
        if (bytes) {
            if (line->len) memcpy(bytes, line->data, line->len);
            dst->auth_line = refbuf_new_secret(bytes, line->len);
            if (!dst->auth_line) secret_release(bytes, line->len);
        }
    }
    return 0;
}

u32 server_config_set_headers(server_config* config, const char* text, u32 len) {
    char* copy = (char*)malloc((size_t)len + 1);
    if (!copy) return TARVEX_ENOMEM;
    if (len) memcpy(copy, text, len);
    copy[len] = 0;
    free(config->headers);
    config->headers = copy;
    config->headers_len = len;
    return 0;
}

u32 server_config_set_domain(server_config* config, const char* name) {
    if (!name || !*name) {
        free(config->domain);
        config->domain = NULL;
        return 0;
    }
    char* copy = strdup(name);
    if (!copy) return TARVEX_ENOMEM;
    free(config->domain);
    config->domain = copy;
    return 0;
}

u32 server_config_ref(server_config* config) {
    os_lock_enter(config->lock);
    u32 refs = ++config->refs;
    os_lock_leave(config->lock);
    return refs;
}

u32 server_config_unref(server_config* config) {
    os_lock_enter(config->lock);
    u32 refs = --config->refs;
    os_lock_leave(config->lock);
    if (refs == 0) server_config_free(config);
    return refs;
}

void server_config_free(server_config* config) {
    if (!config) return;
    for (int i = 0; i < CONFIG_SLOT_COUNT; i++) {
        slot_free(config->slots[i]);
        config->slots[i] = NULL;
        free(config->endpoints[i].host);
    }
    proxy_record_release(&config->proxy);
    free(config->headers);
    free(config->domain);
    service_set_free(config->local_services);
    service_set_free(config->remote_services);
    os_lock_destroy(config->lock);
    free(config);
}

u32 server_config_disable_slot(server_config* config, server_slot* slot) {
    os_lock_enter(config->lock);
    if (slot && slot == config->slots[CONFIG_PRIMARY])
        config->usable &= ~(u32)CONFIG_USABLE_PRIMARY;
    else if (slot && slot == config->slots[CONFIG_SECONDARY])
        config->usable &= ~(u32)CONFIG_USABLE_SECONDARY;
    u32 left = ((config->usable & CONFIG_USABLE_PRIMARY) ? 1u : 0u) +
               ((config->usable & CONFIG_USABLE_SECONDARY) ? 1u : 0u);
    os_lock_leave(config->lock);
    return left;
}

u32 server_config_ready(server_config* config) {
    if (!config) return TARVEX_ENOTCONN;
    os_lock_enter(config->lock);
    u32 usable = config->usable & (CONFIG_USABLE_PRIMARY | CONFIG_USABLE_SECONDARY);
    os_lock_leave(config->lock);
    return usable ? 0 : TARVEX_ENOTCONN;
}
