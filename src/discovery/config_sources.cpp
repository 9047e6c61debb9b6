// Candidate servers from the static list, and the tuning keys applied to a
// pass.
#include "discovery/config_sources.h"

#include <string.h>

#include "discovery/config_keys.h"
#include "discovery/server_name.h"
#include "discovery/server_record.h"

u32 server_name_add(config_session* s, const char* name, u32 tier) {
    if (!name || server_name_check(name, strlen(name)) != 0) return TARVEX_EINVAL;
    server_record* r = server_record_new(name, s->probe_budget_ms);
    if (!r) return TARVEX_ENOMEM;
    r->tier = tier;
    list_add_tail(&s->records, &r->links);
    return 0;
}

static int list_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

u32 static_servers_parse(config_session* s) {
    u32 accepted = 0;
    const char* p = s->static_list;
    while (p && *p) {
        while (*p && list_separator(*p)) p++;
        const char* start = p;
        while (*p && !list_separator(*p)) p++;
        size_t len = (size_t)(p - start);
        if (len == 0) break;
        char name[SERVER_NAME_MAX + 1];
        if (len > SERVER_NAME_MAX) continue;  // refused like any bad name
        memcpy(name, start, len);
        name[len] = '\0';
        if (server_name_add(s, name, 0) == 0) accepted++;
    }
    return accepted ? 0 : TARVEX_ENOENT;
}

void config_keys_apply(config_session* s, u32 phase) {
    config_key_target target;
    target.refresh_interval_ms = s->refresh_interval_ms;
    target.retry_interval_ms = s->retry_interval_ms;
    target.use_tls = 0;
    target.pass_config = s->pass_config;
    config_key_handlers_run(&target, phase);
    s->refresh_interval_ms = target.refresh_interval_ms;
    s->retry_interval_ms = target.retry_interval_ms;
    if (target.use_tls) s->flags |= SESSION_TLS;
}
