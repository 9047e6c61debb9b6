// UTF-8 to UTF-16 duplication and bounded formatting.
#include "foundation/text.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "tarvex.h"

os_wchar* utf8_to_wide_dup(const char* text) {
    if (!text) return nullptr;
    // The length query fails on any invalid sequence, so nothing invalid is
    // ever half converted.
    int units = os_utf8_to_wide(text, -1, nullptr, 0);
    if (units <= 0) return nullptr;
    os_wchar* out = (os_wchar*)calloc((size_t)units, sizeof(os_wchar));
    if (!out) return nullptr;
    if (os_utf8_to_wide(text, -1, out, units) != units) {
        free(out);
        return nullptr;
    }
    return out;
}

os_wchar* file_path_utf8_to_wide(const char* path) { return utf8_to_wide_dup(path); }

u32 buf_printf(char* buf, size_t size, size_t* written, const char* format, ...) {
    if (size == 0 || !buf || !format) return TARVEX_EINVAL;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, size, format, ap);
    va_end(ap);
    if (n < 0) {
        buf[0] = '\0';
        if (written) *written = 0;
        return TARVEX_EINVAL;
    }
    if ((size_t)n >= size) {
        // vsnprintf has already cut the text to size - 1 characters and a NUL.
        if (written) *written = size;
        return TARVEX_EOVERFLOW;
    }
    if (written) *written = (size_t)n;
    return 0;
}
