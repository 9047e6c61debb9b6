// UTF-16 paths converted to the UTF-8 strings of the posix system calls.
#include "platform/posix/native_path.h"

#include <stdlib.h>

char* native_path(const os_wchar* path) {
    if (!path) {
        os_set_last_error(OS_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int n = os_wide_to_utf8(path, -1, nullptr, 0);
    if (n <= 0) {
        os_set_last_error(OS_ERROR_INVALID_NAME);
        return nullptr;
    }
    char* out = (char*)malloc((size_t)n);
    if (!out) {
        os_set_last_error(OS_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    os_wide_to_utf8(path, -1, out, n);
    return out;
}
