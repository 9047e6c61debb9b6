// Copies of a server configuration.
//
// The proxy record's remembered scheme and cached authorization line are
// rewritten by the connections of the source configuration; a copy reads
// them under the source's lock, and writers store them under it too.
#include "config/server_config_copy.h"

#include <stdlib.h>
#include <string.h>

#include "config/identity_headers.h"
#include "config/service_set.h"
#include "tarvex.h"

static u32 copy_proxy_locked(server_config* dst, server_config* source) {
    os_lock_enter(source->lock);
    u32 rc = server_config_set_proxy(dst, &source->proxy);
    os_lock_leave(source->lock);
    return rc;
}

server_config* server_config_clone(server_config* source) {
    server_config* c = server_config_new();
    if (!c) return NULL;
    c->benchmark_threshold = source->benchmark_threshold;
    c->disable_threshold = source->disable_threshold;

    u32 failed = 0;
    if (source->endpoints[CONFIG_PRIMARY].host)
        failed |= server_config_set_primary(c, &source->endpoints[CONFIG_PRIMARY]);
    if (source->endpoints[CONFIG_SECONDARY].host)
        failed |= server_config_set_secondary(c, &source->endpoints[CONFIG_SECONDARY]);
    (void)server_config_set_fallback(c, &source->endpoints[CONFIG_FALLBACK],
                                     &source->endpoints[CONFIG_FALLBACK2]);

    if (source->local_services) c->local_services = service_set_copy(source->local_services);
    if (source->remote_services) c->remote_services = service_set_copy(source->remote_services);
    if (source->domain) (void)server_config_set_domain(c, source->domain);

    failed |= copy_proxy_locked(c, source);

    // Neither uuid nor client id set (TARVEX_ENOENT) means a configuration
    // without identity lines, which is a valid configuration; only a lack
    // of memory fails the copy.
    u32 rc = identity_headers_build(&c->headers, &c->headers_len);
    if (rc != 0 && rc != TARVEX_ENOENT) failed |= rc;

    if (failed) {
        server_config_free(c);
        return NULL;
    }
    return c;
}

server_config* server_config_proxy_copy(server_config* source) {
    server_config* c = server_config_new();
    if (!c) return NULL;
    if (copy_proxy_locked(c, source) != 0 ||
        (source->headers &&
         server_config_set_headers(c, source->headers, source->headers_len) != 0)) {
        server_config_free(c);
        return NULL;
    }
    return c;
}
