// The identifier files and the last-used-address file beside the settings
// file.
#include "config/sibling_files.h"

#include <stdlib.h>
#include <string.h>

#include "config/endpoint.h"
#include "config/global_lock.h"
#include "config/header_value.h"
#include "config/settings_block.h"
#include "config/settings_path.h"
#include "foundation/file_io.h"
#include "tarvex.h"

// Reads the sibling file with the extension and, when its text is safe as a
// header value, stores it in *field. Anything missing or unsafe changes
// nothing. global_lock held by the caller.
static void identifier_file_read(const os_wchar* extension, char** field) {
    os_wchar* path = NULL;
    if (settings_sibling_path(&path, extension) != 0) return;
    char* text = NULL;
    u32 result = file_read_all(path, &text, IDENTIFIER_FILE_MAX);
    free(path);
    if (result != 0) return;
    if (header_value_check(text) != 0) {
        free(text);
        return;
    }
    free(*field);
    *field = text;
}

void identifier_files_read(void) {
    identifier_file_read(OS_W("client_id"), &process_settings.client_id);
    if (!process_settings.uuid) identifier_file_read(OS_W("uuid"), &process_settings.uuid);
}

u32 uuid_file_write(const char* text) {
    if (!text) return TARVEX_EINVAL;
    os_wchar* path = NULL;
    os_lock_enter(global_lock);
    u32 result = settings_sibling_path(&path, OS_W("uuid"));
    os_lock_leave(global_lock);
    if (result != 0) return TARVEX_EINVAL;
    result = file_replace_atomic(path, (const u8*)text, (u32)strlen(text));
    free(path);
    return result;
}

int last_ip_text_valid(const char* text) {
    if (!text) return 0;
    // Digits and dots only: the address parser of some systems accepts
    // shorter forms or trailing text that must not pass here.
    u32 dots = 0;
    for (const char* p = text; *p; p++) {
        if (*p == '.')
            dots++;
        else if (*p < '0' || *p > '9')
            return 0;
    }
    if (dots != 3) return 0;
    u32 addr = 0;
    if (!ipv4_parse(text, &addr)) return 0;
    return addr != 0 && addr != 0xFFFFFFFFu;
}

// The "ipv4" file's path, built under global_lock; NULL without one.
static os_wchar* last_ip_path(void) {
    os_wchar* path = NULL;
    os_lock_enter(global_lock);
    u32 result = settings_sibling_path(&path, OS_W("ipv4"));
    os_lock_leave(global_lock);
    return result == 0 ? path : NULL;
}

u32 last_ip_file_read(char** out) {
    if (out) *out = NULL;
    os_wchar* path = last_ip_path();
    if (!path) return TARVEX_EINVAL;
    char* text = NULL;
    u32 result = file_read_all(path, &text, LAST_IP_FILE_MAX);
    free(path);
    if (result != 0) return result;
    if (strlen(text) < LAST_IP_TEXT_MIN || !last_ip_text_valid(text)) {
        free(text);
        return TARVEX_EINVAL;
    }
    if (out)
        *out = text;
    else
        free(text);
    return 0;
}

u32 last_ip_file_write(const char* text) {
    os_wchar* path = last_ip_path();
    if (!path) return TARVEX_EINVAL;
    size_t len = text ? strlen(text) : 0;
    if (len < LAST_IP_TEXT_MIN || len > LAST_IP_TEXT_MAX || !last_ip_text_valid(text)) {
        free(path);
        return TARVEX_EINVAL;
    }
    u32 result = file_replace_atomic(path, (const u8*)text, (u32)len);
    free(path);
    return result;
}

void last_ip_file_delete(void) {
    os_wchar* path = last_ip_path();
    if (!path) return;
    os_file_delete(path);
    free(path);
}
