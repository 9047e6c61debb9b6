// The loaded library's own path: the file that holds this function, as the
// dynamic linker knows it, made absolute. A versioned shared object
// ("libtarvex.so.2.2.2") answers with its unversioned name
// ("libtarvex.so"), so that the files named after it (the settings file and
// its siblings) keep one name across versions, as the DLL's do.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

enum { ERROR_INSUFFICIENT_BUFFER = 122 };

// Cuts a version suffix of digits and dots after ".so" off the last path
// element, in place.
static void drop_so_version(char* path) {
    char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    char* so = strstr(name, ".so.");
    if (!so) return;
    const char* version = so + 4;
    if (!*version) return;
    for (const char* p = version; *p; p++)
        if (!((*p >= '0' && *p <= '9') || *p == '.')) return;
    so[3] = 0;
}

u32 os_module_path(os_wchar* buf, u32 cap) {
    Dl_info info;
    if (!buf || dladdr((void*)&os_module_path, &info) == 0 || !info.dli_fname ||
        !info.dli_fname[0]) {
        os_set_last_error(buf ? OS_ERROR_FILE_NOT_FOUND : OS_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cap == 0) {
        os_set_last_error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    char* full = realpath(info.dli_fname, nullptr);
    if (full) drop_so_version(full);
    const char* name = full ? full : info.dli_fname;
    int units = os_utf8_to_wide(name, -1, nullptr, 0);  // with the NUL
    os_wchar* wide = units > 0 ? (os_wchar*)malloc((size_t)units * sizeof(os_wchar)) : nullptr;
    if (!wide) {
        free(full);
        os_set_last_error(units > 0 ? OS_ERROR_NOT_ENOUGH_MEMORY : OS_ERROR_INVALID_NAME);
        return 0;
    }
    os_utf8_to_wide(name, -1, wide, units);
    free(full);
    u32 len = (u32)units - 1;
    u32 result;
    if (len < cap) {
        for (u32 i = 0; i <= len; i++) buf[i] = wide[i];
        result = len;
    } else {
        // Cut short: cap - 1 units and a NUL, and the whole capacity returned.
        for (u32 i = 0; i + 1 < cap; i++) buf[i] = wide[i];
        buf[cap - 1] = 0;
        os_set_last_error(ERROR_INSUFFICIENT_BUFFER);
        result = cap;
    }
    free(wide);
    return result;
}
