// The machine registry's stand-in: a read-only tree of files. A key is a
// folder below <root>/HKEY_LOCAL_MACHINE, '\' in its name separating
// folders; a value is a file in that folder holding its text in UTF-8.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/folder_override.h"
#include "platform/testing.h"

enum {
    ERROR_MORE_DATA = 234,
    ERROR_INVALID_DATA = 13,
    VALUE_FILE_MAX = 64 * 1024,  // a value file above this is not read
};

struct os_registry_key {
    char* folder;
};

#ifndef TARVEX_REGISTRY_ROOT
#  define TARVEX_REGISTRY_ROOT "/etc/tarvex/registry"
#endif

static posix_folder registry_root = {TARVEX_REGISTRY_ROOT, {nullptr}};

void os_registry_set_root(const char* root) { posix_folder_set(&registry_root, root); }

// A name as UTF-8 with '\' turned into '/', refused (NULL) when it is empty,
// holds '/', or has an empty, "." or ".." component: such a name could leave
// the tree.
static char* key_component_path(const os_wchar* name, int separators) {
    if (!name || !*name) return nullptr;
    int n = os_wide_to_utf8(name, -1, nullptr, 0);
    if (n <= 1) return nullptr;
    char* text = (char*)malloc((size_t)n);
    if (!text) return nullptr;
    os_wide_to_utf8(name, -1, text, n);
    for (char* p = text; *p; p++) {
        if (*p == '/') {
            free(text);
            return nullptr;
        }
        if (*p == '\\') {
            if (!separators) {
                free(text);
                return nullptr;
            }
            *p = '/';
        }
    }
    const char* part = text;
    while (1) {
        const char* end = strchr(part, '/');
        size_t len = end ? (size_t)(end - part) : strlen(part);
        if (len == 0 || (len == 1 && part[0] == '.') ||
            (len == 2 && part[0] == '.' && part[1] == '.')) {
            free(text);
            return nullptr;
        }
        if (!end) break;
        part = end + 1;
    }
    return text;
}

static char* join(const char* a, const char* b, const char* c) {
    size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
    char* out = (char*)malloc(la + lb + lc + 3);
    if (!out) return nullptr;
    memcpy(out, a, la);
    out[la] = '/';
    memcpy(out + la + 1, b, lb);
    out[la + 1 + lb] = '/';
    memcpy(out + la + 2 + lb, c, lc + 1);
    if (!*c) out[la + 1 + lb] = 0;
    return out;
}

u32 os_registry_open_machine_key(const os_wchar* subkey, os_registry_key** key) {
    *key = nullptr;
    char* rel = key_component_path(subkey, 1);
    if (!rel) return OS_ERROR_FILE_NOT_FOUND;
    char* folder = join(posix_folder_get(&registry_root), "HKEY_LOCAL_MACHINE", rel);
    free(rel);
    if (!folder) return OS_ERROR_NOT_ENOUGH_MEMORY;
    struct stat st;
    if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
        u32 err = errno == EACCES ? OS_ERROR_ACCESS_DENIED : OS_ERROR_FILE_NOT_FOUND;
        free(folder);
        return err;
    }
    os_registry_key* k = (os_registry_key*)malloc(sizeof *k);
    if (!k) {
        free(folder);
        return OS_ERROR_NOT_ENOUGH_MEMORY;
    }
    k->folder = folder;
    *key = k;
    return 0;
}

u32 os_registry_query_value(os_registry_key* key, const os_wchar* name, void* buf, u32* size) {
    if (!key || !size) return OS_ERROR_INVALID_HANDLE;
    char* rel = key_component_path(name, 0);
    if (!rel) return OS_ERROR_FILE_NOT_FOUND;
    char* path = join(key->folder, rel, "");
    free(rel);
    if (!path) return OS_ERROR_NOT_ENOUGH_MEMORY;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    free(path);
    if (fd < 0) return errno == EACCES ? OS_ERROR_ACCESS_DENIED : OS_ERROR_FILE_NOT_FOUND;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return OS_ERROR_FILE_NOT_FOUND;
    }
    if (st.st_size > VALUE_FILE_MAX) {
        close(fd);
        return ERROR_MORE_DATA;
    }
    char* text = (char*)malloc((size_t)st.st_size + 1);
    if (!text) {
        close(fd);
        return OS_ERROR_NOT_ENOUGH_MEMORY;
    }
    size_t got = 0;
    while (got < (size_t)st.st_size) {
        ssize_t r = read(fd, text + got, (size_t)st.st_size - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    close(fd);
    text[got] = 0;
    u32 result = 0;
    int units = os_utf8_to_wide(text, (int)got + 1, nullptr, 0);
    if (units <= 0 || memchr(text, 0, got)) {
        result = ERROR_INVALID_DATA;
    } else {
        u32 need = (u32)units * (u32)sizeof(os_wchar);
        if (need > *size || !buf) {
            result = ERROR_MORE_DATA;
        } else {
            os_utf8_to_wide(text, (int)got + 1, (os_wchar*)buf, units);
        }
        *size = need;
    }
    free(text);
    return result;
}

void os_registry_close(os_registry_key* key) {
    if (!key) return;
    free(key->folder);
    free(key);
}
