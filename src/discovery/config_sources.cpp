// Candidate servers from the static list, and the document step.
#include "discovery/config_sources.h"

#include <string.h>

#include "discovery/server_record.h"

static int host_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

u32 server_name_add(config_session* s, const char* name, u32 tier) {
    size_t len = strlen(name);
    if (len == 0 || len > SERVER_NAME_MAX) return TARVEX_EINVAL;
    for (size_t i = 0; i < len; i++)
        if (!host_name_char(name[i])) return TARVEX_EINVAL;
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

u32 config_document_gather(config_session* s) {
    (void)s;
    return TARVEX_ENOENT;
}

void config_keys_apply(config_session* s, u32 phase) {
    (void)s;
    (void)phase;
}
