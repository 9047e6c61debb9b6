// The beginning and the end of a configuration pass's session.
#include "discovery/config_session.h"

#include <event2/event.h>
#include <stdlib.h>
#include <string.h>

#include "config/server_config.h"
#include "config/service_set.h"
#include "config/settings_block.h"
#include "discovery/config_events.h"
#include "discovery/config_keys.h"
#include "discovery/host_port.h"
#include "discovery/server_record.h"
#include "runtime/event_mailbox.h"
#include "runtime/runtime.h"
#include "transport/resolver.h"

config_session pass_session = {
    NULL,
    NULL,
    NULL,
    {&pass_session.records, &pass_session.records},
    0,
    NULL,
    0,
    NULL,
    0,
    0,
    0,
    0,
    NULL,
    NULL,
    REFRESH_INTERVAL_DEFAULT_MS,
    RETRY_INTERVAL_DEFAULT_MS,
    0,
};

static void session_base_free(struct event_base** base) {
    if (!*base) return;
    mailbox_detach(*base);
    // Whatever the freed connections left behind runs once more.
    event_base_loop(*base, EVLOOP_NONBLOCK);
    event_base_free(*base);
    *base = NULL;
}

void config_session_end(config_session* s) {
    server_records_free_all(s);
    resolver_free(s->resolver);
    s->resolver = NULL;
    session_base_free(&s->dns_base);
    session_base_free(&s->pass_base);
    free(s->static_list);
    s->static_list = NULL;
    if (s->pass_config) server_config_unref(s->pass_config);
    s->pass_config = NULL;
    service_set_free(s->local_services);
    s->local_services = NULL;
    service_set_free(s->remote_services);
    s->remote_services = NULL;
    s->benchmark_key_present = 0;
    s->benchmark_key_value = 0;
    config_keys_texts_free();
}

u32 config_session_begin(config_session* s) {
    list_init(&s->records);
    s->pass_base = mailbox_base_new();
    s->dns_base = mailbox_base_new();
    if (!s->pass_base || !s->dns_base) {
        os_lock_enter(global_lock);
        config_events_free_all();
        os_lock_leave(global_lock);
        config_session_end(s);
        return TARVEX_ENOMEM;
    }
    // None is no error here: names then stay unresolved.
    s->resolver = resolver_new(s->dns_base);

    os_lock_enter(global_lock);
    const settings_block* set = &process_settings;
    if (set->use_secure_connection || set->enforce_ssl)
        s->flags |= SESSION_TLS;
    else
        s->flags &= ~(u32)SESSION_TLS;
    if (!set->auto_config_server && set->servers) s->static_list = strdup(set->servers);
    s->pass_config = server_config_new_from_settings();
    s->reason = CONFIG_EVENT_APPLICATION_INIT;
    s->flags &= ~(u32)(SESSION_NEED_UUID | SESSION_KEEP_ORDER | SESSION_RESET_ON_FAILURE);
    if (!set->uuid) s->flags |= SESSION_NEED_UUID;
    u32 static_wanted = !set->auto_config_server && set->servers;
    config_events_drain(s, set->reset_on_failure);
    os_lock_leave(global_lock);

    if (!s->pass_config || (static_wanted && !s->static_list)) {
        config_session_end(s);
        return TARVEX_ENOMEM;
    }
    proxy_record* proxy = &s->pass_config->proxy;
    if (proxy->proxy && proxy->addr.addr == IPV4_ADDR_UNRESOLVED) {
        u32 rc = proxy_record_resolve(proxy, s->resolver);
        if (rc != 0) {
            config_session_end(s);
            return rc;
        }
    }
    s->benchmark_key_present = 0;
    s->benchmark_key_value = 0;
    config_keys_presence_clear();
    s->probe_budget_ms = (s->flags & SESSION_TLS) ? PROBE_BUDGET_TLS_MS : PROBE_BUDGET_MS;
    s->config_rtt_ms = 0;
    s->tier0_good_servers = 0;
    return 0;
}
