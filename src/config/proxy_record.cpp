// The HTTP proxy of a server configuration and its construction from the
// settings.
#include "config/proxy_record.h"

#include <stdlib.h>
#include <string.h>

#include "config/settings_block.h"
#include "proxy/proxy_credentials.h"
#include "tarvex.h"

void proxy_record_init(proxy_record* record) {
    memset(record, 0, sizeof *record);
    ipv4_sockaddr_init(&record->addr);
}

void proxy_record_release(proxy_record* record) {
    free(record->proxy);
    free(record->user);
    secret_text_free(record->password);
    if (record->auth_line) refbuf_unref(record->auth_line);
    proxy_credentials_release(&record->credentials);
    proxy_record_init(record);
}

u32 proxy_record_from_settings(proxy_record* record) {
    const settings_block* s = &process_settings;
    if (!s->proxy_name) return TARVEX_EINVAL;
    proxy_record_release(record);
    // A copy that fails fails the record: without its text the proxy would
    // stay unresolved and queries would go around it, and without its
    // password the user's line would carry an empty one.
    record->proxy = strdup(s->proxy_name);
    if (s->proxy_user) record->user = strdup(s->proxy_user);
    if (s->proxy_pass) record->password = strdup(s->proxy_pass);
    if (!record->proxy || (s->proxy_user && !record->user) ||
        (s->proxy_pass && !record->password)) {
        proxy_record_release(record);
        return TARVEX_ENOMEM;
    }
    return 0;
}

void proxy_record_binding(proxy_record* record, os_lock* config_lock, proxy_auth_binding* out) {
    out->proxy = record->proxy;
    out->user = record->user;
    out->password = record->password;
    out->scheme = &record->scheme;
    out->line = &record->auth_line;
    out->lock = config_lock;
    out->credentials = &record->credentials;
}
