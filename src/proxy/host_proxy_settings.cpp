// Reading the host security service's proxy settings file.
#include "proxy/host_proxy_settings.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/blowfish.h"
#include "foundation/os_error.h"
#include "foundation/secret.h"
#include "tarvex.h"

static const char k_mutex_name[] = "Global\\PemrakDefProxyMutex";
static const os_wchar k_service_key[] = OS_W("SYSTEM\\CurrentControlSet\\Services\\QALDON");
static const os_wchar k_image_path[] = OS_W("ImagePath");
static const os_wchar k_cut_at[] = OS_W("qaldon");
static const os_wchar k_file_name[] = OS_W("Harvosk.dat");

enum {
    MUTEX_WAIT_MS = 1000,
    FILE_BLOCK = 8,
};

static os_wchar* wide_find(os_wchar* text, const os_wchar* needle) {
    size_t n = os_wcslen(needle);
    for (os_wchar* p = text; *p; p++) {
        size_t i = 0;
        while (i < n && p[i] == needle[i]) i++;
        if (i == n) return p;
    }
    return NULL;
}

// The path from the registry value; called with the mutex held.
static u32 path_from_registry(os_wchar** out) {
    os_registry_key* key = NULL;
    u32 rc = os_registry_open_machine_key(k_service_key, &key);
    if (rc != 0) return os_error_to_code(rc, TARVEX_EOPENKEY);
    os_wchar value[HOST_PROXY_PATH_UNITS];
    memset(value, 0, sizeof value);
    u32 size = (u32)sizeof value;
    rc = os_registry_query_value(key, k_image_path, value, &size);
    os_registry_close(key);
    if (rc != 0) return os_error_to_code(rc, TARVEX_ENOENT);
    value[HOST_PROXY_PATH_UNITS - 1] = 0;
    // An image path with spaces is quoted, its arguments follow the closing
    // quote: only the text inside the quotes names the program (one without
    // its closing quote names none). No variables are expanded.
    os_wchar* image = value;
    if (image[0] == '"') {
        image++;
        os_wchar* close = image;
        while (*close && *close != '"') close++;
        if (!*close) return TARVEX_ENOENT;
        *close = 0;
    }
    os_wchar* cut = wide_find(image, k_cut_at);
    if (!cut) return TARVEX_ENOENT;
    *cut = 0;
    size_t head = os_wcslen(image), tail = os_wcslen(k_file_name);
    os_wchar* path = (os_wchar*)malloc((head + tail + 1) * sizeof(os_wchar));
    if (!path) return TARVEX_ENOMEM;
    memcpy(path, image, head * sizeof(os_wchar));
    memcpy(path + head, k_file_name, (tail + 1) * sizeof(os_wchar));
    *out = path;
    return 0;
}

u32 host_proxy_file_path(os_wchar** out) {
    *out = NULL;
    os_named_mutex* mutex = os_named_mutex_open(k_mutex_name);
    if (!mutex) return os_error_to_code(os_last_error(), TARVEX_EMUTEX);
    if (os_named_mutex_wait(mutex, MUTEX_WAIT_MS) != 0) {
        os_named_mutex_close(mutex);
        return TARVEX_ETIMEDOUT;
    }
    u32 rc = path_from_registry(out);
    os_named_mutex_release(mutex);
    os_named_mutex_close(mutex);
    return rc;
}

u32 host_proxy_file_read(const os_wchar* path, u8* buffer, u32* size) {
    os_file* file = os_file_open_existing(path, OS_FILE_READ, 0);
    if (!file) return os_error_to_code(os_last_error(), TARVEX_ENOENT);
    u32 rc = 0;
    u64 length = 0;
    if (!os_file_size(file, &length)) {
        rc = os_error_to_code(os_last_error(), TARVEX_EOVERFLOW);
    } else if (length >= 0x100000000ull || length > *size) {
        rc = TARVEX_EOVERFLOW;
    } else if (length == 0 || length % FILE_BLOCK != 0) {
        rc = TARVEX_EINVAL;
    } else {
        u32 done = 0;
        os_set_last_error(0);
        if (!os_file_read(file, buffer, (u32)length, &done) || done != (u32)length)
            rc = os_error_to_code(os_last_error(), TARVEX_EREAD);
        else
            *size = done;
    }
    os_file_close(file);
    return rc;
}

void host_proxy_text_parse(char* text, u32 length, host_proxy_fields* fields) {
    memset(fields, 0, sizeof *fields);
    char* nul = (char*)memchr(text, 0, length);
    u32 n = nul ? (u32)(nul - text) : length;
    if (n == 0) return;
    fields->host = text;
    char* lf = (char*)memchr(text, '\n', n);
    u32 line1 = lf ? (u32)(lf - text) : n;
    if (lf) *lf = 0;
    char* colon = (char*)memchr(text, ':', line1);
    if (colon) {
        *colon = 0;
        fields->port = colon + 1;
    }
    if (!lf || line1 + 1 >= n) return;
    char* line2 = lf + 1;
    u32 rest = n - (line1 + 1);
    fields->user = line2;
    char* lf2 = (char*)memchr(line2, '\n', rest);
    u32 len2 = lf2 ? (u32)(lf2 - line2) : rest;
    if (lf2) *lf2 = 0;
    colon = (char*)memchr(line2, ':', len2);
    if (!colon) return;
    *colon = 0;
    if (colon + 1 < line2 + len2) fields->password = colon + 1;
    if (colon == line2) fields->user = NULL;
}

// A copy of text; its end is the first NUL, or end when the text runs to it.
static char* text_dup(const char* text, const char* end) {
    size_t len = 0;
    while (text + len < end && text[len]) len++;
    char* out = (char*)malloc(len + 1);
    if (!out) return NULL;
    memcpy(out, text, len);
    out[len] = 0;
    return out;
}

u32 host_proxy_settings_read(const u8* key, char** proxy, char** user, char** password) {
    if (!key || !proxy || !user || !password) return TARVEX_EINVAL;
    *proxy = *user = *password = NULL;
    os_wchar* path = NULL;
    u32 rc = host_proxy_file_path(&path);
    if (rc != 0) return rc;
    // One byte more than the largest file, always zero, ends the text.
    u8* buffer = (u8*)calloc(1, HOST_PROXY_FILE_MAX + 1);
    if (!buffer) {
        free(path);
        return TARVEX_ENOMEM;
    }
    u32 size = HOST_PROXY_FILE_MAX;
    rc = host_proxy_file_read(path, buffer, &size);
    free(path);
    if (rc == 0) {
        blowfish_set_key(key, HOST_PROXY_KEY_SIZE);
        blowfish_decrypt_ecb(buffer, buffer, size);
        host_proxy_fields f;
        host_proxy_text_parse((char*)buffer, size, &f);
        const char* end = (const char*)buffer + HOST_PROXY_FILE_MAX + 1;
        if (f.host) {
            if (f.port) {
                size_t hl = strlen(f.host), pl = strlen(f.port);
                *proxy = (char*)malloc(hl + pl + 2);
                if (*proxy) {
                    memcpy(*proxy, f.host, hl);
                    (*proxy)[hl] = ':';
                    memcpy(*proxy + hl + 1, f.port, pl + 1);
                }
            } else {
                *proxy = text_dup(f.host, end);
            }
            if (!*proxy) rc = TARVEX_ENOMEM;
            if (rc == 0 && f.user) {
                *user = text_dup(f.user, end);
                if (!*user) rc = TARVEX_ENOMEM;
                if (rc == 0 && f.password) {
                    *password = text_dup(f.password, end);
                    if (!*password) rc = TARVEX_ENOMEM;
                }
            }
        }
        if (rc != 0) {
            free(*proxy);
            free(*user);
            secret_text_release(*password);
            *proxy = *user = *password = NULL;
        }
    }
    // The deciphered text holds the password.
    secret_release(buffer, HOST_PROXY_FILE_MAX + 1);
    return rc;
}
