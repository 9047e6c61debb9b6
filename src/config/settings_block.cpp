// The process settings and their setters.
#include "config/settings_block.h"
#include "config/settings_file.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/ascii_case.h"
#include "foundation/wipe.h"
#include "tarvex.h"

// The unchanged report must differ from every result code.
#define SETTING_UNCHANGED_IS_NO_CODE(name, value, text)                                            \
  static_assert((value) != SETTING_UNCHANGED, "SETTING_UNCHANGED is " #name);
TARVEX_RESULT_CODES(SETTING_UNCHANGED_IS_NO_CODE)
#undef SETTING_UNCHANGED_IS_NO_CODE

settings_block process_settings;

enum { PROXY_NAME_MAX = 261 };

void settings_block_defaults(settings_block* s) {
    memset(s, 0, sizeof *s);
    s->auto_config_server = 1;
    s->use_last_ip = 1;
    s->use_callback_thread = 1;
    s->stats_interval = 1800000;
}

void secret_text_free(char* text) {
    if (!text) return;
    memory_wipe(text, strlen(text));
    free(text);
}

void settings_strings_free(settings_block* s) {
    free(s->file_path);
    s->file_path = NULL;
    char** texts[] = {&s->client_id,        &s->uuid,   &s->proxy_name, &s->proxy_user,
                      &s->bootstrap_server, &s->servers};
    for (char** t : texts) {
        free(*t);
        *t = NULL;
    }
    secret_text_free(s->proxy_pass);
    s->proxy_pass = NULL;
}

static char* text_dup(const char* text) {
    size_t len = strlen(text);
    char* copy = (char*)malloc(len + 1);
    if (copy) memcpy(copy, text, len + 1);
    return copy;
}

u32 bootstrap_server_set(const char* name) {
    if (!name) return TARVEX_EINVAL;
    char** field = &process_settings.bootstrap_server;
    if (*field && strcmp(*field, name) == 0) return SETTING_UNCHANGED;
    char* copy = text_dup(name);
    if (!copy) return TARVEX_ENOMEM;
    free(*field);
    *field = copy;
    return 0;
}

// The shared steps of the proxy setters: NULL and "" clear, an equal text
// is unchanged, anything else replaces the stored copy.
static u32 proxy_text_set(char** field, const char* text, int secret) {
    char* old = *field;
    if (!text || !*text) {
        if (!text && !old) return SETTING_UNCHANGED;
        *field = NULL;
    } else {
        if (old && strcmp(old, text) == 0) return SETTING_UNCHANGED;
        char* copy = text_dup(text);
        if (!copy) return TARVEX_ENOMEM;
        *field = copy;
    }
    if (secret)
        secret_text_free(old);
    else
        free(old);
    return 0;
}

const char* proxy_name_without_scheme(const char* text) {
    if (strlen(text) > 8 && ascii_nequal_nocase(text, "http://", 7)) return text + 7;
    return text;
}

// A proxy setting made before the first client (an option) is newer than
// what the host security service's settings, still to be read then, would
// give: they are no longer applied over it.
u32 proxy_name_set(const char* host_port) {
    host_proxy_settings_pending_drop();
    if (!host_port) return proxy_text_set(&process_settings.proxy_name, NULL, 0);
    host_port = proxy_name_without_scheme(host_port);
    const char* stored = process_settings.proxy_name;
    if (stored && strcmp(stored, host_port) == 0) return SETTING_UNCHANGED;
    if (strlen(host_port) > PROXY_NAME_MAX) return TARVEX_EINVAL;
    return proxy_text_set(&process_settings.proxy_name, host_port, 0);
}

u32 proxy_user_set(const char* user) {
    host_proxy_settings_pending_drop();
    return proxy_text_set(&process_settings.proxy_user, user, 0);
}

u32 proxy_password_set(const char* password) {
    host_proxy_settings_pending_drop();
    return proxy_text_set(&process_settings.proxy_pass, password, 1);
}
