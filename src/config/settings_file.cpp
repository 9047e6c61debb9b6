// Reading the settings file.
#include "config/settings_file.h"

#include <stdlib.h>
#include <string.h>

#include "config/header_value.h"
#include "config/host_proxy_apply.h"
#include "config/settings_block.h"
#include "config/settings_path.h"
#include "config/sibling_files.h"
#include "config/testing.h"
#include "foundation/ascii_case.h"
#include "foundation/file_io.h"
#include "foundation/file_map.h"
#include "foundation/text.h"
#include "foundation/wipe.h"
#include "tarvex.h"
#include "tls/tls_state.h"

static const settings_file_host* file_host;

void settings_file_host_set(const settings_file_host* host) { file_host = host; }

static u32 host_runtime_started(void) {
    return file_host && file_host->runtime_started ? file_host->runtime_started() : 0;
}

static u32 host_config_current(void) {
    return file_host && file_host->config_current ? file_host->config_current() : 0;
}

enum {
    VALUE_BUFFER = 4069,  // a value of this many bytes or more is skipped
};

static int is_blank(u8 c) { return c == ' ' || c == '\t'; }

u32 setting_bool_parse(const char* text, u32* out) {
    if (!text) return TARVEX_EINVAL;
    while (is_blank((u8)*text)) text++;
    size_t len = 0;
    while (text[len] && !is_blank((u8)text[len])) len++;
    u32 value;
    if (len == 1 && (text[0] == '0' || text[0] == 'N' || text[0] == 'n')) {
        value = 0;
    } else if (len == 1 && (text[0] == '1' || text[0] == 'Y' || text[0] == 'y')) {
        value = 1;
    } else if (len > 1 && (ascii_span_equal_nocase(text, len, "no") ||
                           ascii_span_equal_nocase(text, len, "false"))) {
        value = 0;
    } else if (len > 1 && (ascii_span_equal_nocase(text, len, "yes") ||
                           ascii_span_equal_nocase(text, len, "true"))) {
        value = 1;
    } else {
        return TARVEX_EINVAL;
    }
    if (out) *out = value;
    return 0;
}

// ---------------------------------------------------------------- key handlers
// Each receives the value as a NUL-terminated text; a bad value leaves its
// setting unchanged.

static void text_replace(char** field, const char* value, int secret) {
    char* copy = NULL;
    if (*value) {
        size_t len = strlen(value);
        copy = (char*)malloc(len + 1);
        if (!copy) return;
        memcpy(copy, value, len + 1);
    }
    if (secret)
        secret_text_free(*field);
    else
        free(*field);
    *field = copy;
}

static void ini_bootstrap_server(const char* v) {
    if (*v) text_replace(&process_settings.bootstrap_server, v, 0);
}

static void ini_servers(const char* v) { text_replace(&process_settings.servers, v, 0); }

static void ini_proxy_name(const char* v) {
    text_replace(&process_settings.proxy_name, proxy_name_without_scheme(v), 0);
}

static void ini_proxy_user(const char* v) { text_replace(&process_settings.proxy_user, v, 0); }

static void ini_proxy_pass(const char* v) { text_replace(&process_settings.proxy_pass, v, 1); }

static void ini_bool(const char* v, u8* field) {
    u32 b;
    if (setting_bool_parse(v, &b) == 0) *field = (u8)b;
}

static void ini_use_secure_connection(const char* v) {
    ini_bool(v, &process_settings.use_secure_connection);
}

static void ini_auto_config_server(const char* v) {
    ini_bool(v, &process_settings.auto_config_server);
}

static void ini_use_last_ip(const char* v) { ini_bool(v, &process_settings.use_last_ip); }

static void ini_randomize_dns_names(const char* v) {
    u32 b;
    if (setting_bool_parse(v, &b) == 0) process_settings.randomize_dns_names = b;
}

static void ini_certificate_validation(const char* v) {
    u32 b;
    if (setting_bool_parse(v, &b) == 0) tls_validation_set(b);
}

static void ini_use_callback_thread(const char* v) {
    // The callback thread is chosen when the runtime starts.
    if (!host_runtime_started()) ini_bool(v, &process_settings.use_callback_thread);
}

enum { KEY_TEXT, KEY_BOOL };

struct ini_key {
    const char* key;
    u32 length;
    u32 kind;
    void (*handler)(const char* value);
};

#define INI_KEY(k, kind, fn)                                                                       \
  { k, sizeof(k) - 1, kind, fn }

static const ini_key ini_key_table[] = {
    INI_KEY("BootstrapServer", KEY_TEXT, ini_bootstrap_server),
    INI_KEY("Servers", KEY_TEXT, ini_servers),
    INI_KEY("UseSecureConnection", KEY_BOOL, ini_use_secure_connection),
    INI_KEY("ProxyName", KEY_TEXT, ini_proxy_name),
    INI_KEY("ProxyUser", KEY_TEXT, ini_proxy_user),
    INI_KEY("ProxyPass", KEY_TEXT, ini_proxy_pass),
    INI_KEY("AutoConfigServer", KEY_BOOL, ini_auto_config_server),
    INI_KEY("UseLastIP", KEY_BOOL, ini_use_last_ip),
    INI_KEY("RandomizeDNSNames", KEY_BOOL, ini_randomize_dns_names),
    INI_KEY("CertificateValidation", KEY_BOOL, ini_certificate_validation),
    INI_KEY("UseCallbackThread", KEY_BOOL, ini_use_callback_thread),
};

// ---------------------------------------------------------------- grammar

static const ini_key* key_match(const u8* line, u32 len) {
    for (const ini_key& row : ini_key_table) {
        if (row.length >= len) continue;
        if (!ascii_nequal_nocase((const char*)line, row.key, row.length)) continue;
        u8 next = line[row.length];
        if (is_blank(next) || next == '=') return &row;
    }
    return NULL;
}

// One trimmed line, not empty and not a comment.
static void settings_line_apply(const u8* line, u32 len, char* value) {
    const ini_key* row = key_match(line, len);
    if (!row) return;
    u32 i = row->length;
    while (i < len && is_blank(line[i])) i++;
    if (i >= len || line[i] != '=') return;
    i++;
    while (i < len && is_blank(line[i])) i++;
    u32 value_len = len - i;
    if (value_len >= VALUE_BUFFER) return;
    memcpy(value, line + i, value_len);
    value[value_len] = 0;
    row->handler(value);
    // The buffer may have held the proxy password.
    memory_wipe(value, value_len);
}

u32 settings_text_parse(const u8* text, u32 length) {
    if (!text) return 0;
    char* value = (char*)malloc(VALUE_BUFFER);
    if (!value) return 0;
    u32 pos = 0;
    // A byte-order mark that an editor put before the first line is no
    // part of it.
    if (length >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) pos = 3;
    while (pos < length) {
        u32 end = pos;
        while (end < length && text[end] != '\n') end++;
        u32 start = pos;
        u32 stop = end;
        pos = end < length ? end + 1 : end;
        while (stop > start && (text[stop - 1] == '\r' || is_blank(text[stop - 1]))) stop--;
        while (start < stop && is_blank(text[start])) start++;
        if (start == stop || text[start] == '#') continue;
        settings_line_apply(text + start, stop - start, value);
    }
    free(value);
    return 0;
}

static void (*read_hook)(const os_wchar* path);

void settings_file_set_read_hook(void (*hook)(const os_wchar* path)) { read_hook = hook; }

// Where another process can cut a mapped file shorter, a parse over the
// mapping would fault on the pages cut off; there the file is read into a
// buffer of at most the file limit, and the parse runs over that copy.
static u32 settings_file_read_copy(const os_wchar* path) {
    char* text = NULL;
    u32 len = 0;
    u32 result = file_read_bounded(path, &text, &len, SETTINGS_FILE_MAX);
    if (result == TARVEX_EOVERFLOW) return TARVEX_E2BIG;  // grew beyond the limit meanwhile
    if (result != 0) return result;
    if (len == 0) {
        // An empty file is refused as its mapping is.
        free(text);
        return TARVEX_EMAP;
    }
    if (read_hook) read_hook(path);
    settings_text_parse((const u8*)text, len);
    // The copy may hold the proxy password.
    memory_wipe(text, len);
    free(text);
    return 0;
}

u32 settings_file_read(const os_wchar* path) {
    if (!path) return TARVEX_EINVAL;
    u64 size = 0;
    u32 result = file_path_size(path, &size);
    if (result != 0) return result;
    if (size > SETTINGS_FILE_MAX) return TARVEX_E2BIG;
    if (os_mapping_may_lose_pages()) return settings_file_read_copy(path);
    file_map* map = NULL;
    result = file_map_open(path, FILE_MAP_READ, &map);
    if (result != 0) return result;
    if (read_hook) read_hook(path);
    settings_text_parse((const u8*)map->view, map->size);
    file_map_close(map);
    return 0;
}

static int wide_equal(const os_wchar* a, const os_wchar* b) {
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

// At attach the host security service's settings are not read: that
// means a wait for its mutex and registry reads, which must not run under
// the system's loader lock. They are read at the first tarvex_init instead.
static u32 host_proxy_deferred;
static u32 host_proxy_pending;

u32 config_file_load_at_attach(const char* path) {
    host_proxy_deferred = 1;
    u32 rc = config_file_set(path);
    host_proxy_deferred = 0;
    return rc;
}

void host_proxy_settings_pending_drop(void) { host_proxy_pending = 0; }

void host_proxy_settings_apply_pending(void) {
    if (!host_proxy_pending) return;
    host_proxy_pending = 0;
    if (!host_config_current()) (void)host_proxy_settings_apply();
}

u32 config_file_set(const char* path) {
    if (!path) return TARVEX_EINVAL;
    os_wchar* wide = file_path_utf8_to_wide(path);
    if (!wide) return TARVEX_ENOMEM;
    // The finest last-write time the system gives and the size: a file
    // rewritten within the same second is a new file.
    u64 time = 0;
    u64 size = 0;
    if (file_path_stamp(wide, &time, &size) != 0) time = size = 0;
    settings_block* s = &process_settings;
    if (s->file_path && s->file_time == time && s->file_size == size &&
        wide_equal(s->file_path, wide)) {
        free(wide);
        return SETTING_UNCHANGED;
    }
    u32 result = settings_file_read(wide);
    if (result != 0) {
        free(wide);
        return result;
    }
    free(s->file_path);
    s->file_path = wide;
    identifier_files_read();
    if (!host_config_current()) {
        host_proxy_pending = host_proxy_deferred;
        if (!host_proxy_deferred) (void)host_proxy_settings_apply();
    }
    s->file_time = time;
    s->file_size = size;
    return 0;
}
