// UTF-8 to UTF-16 duplication and bounded formatting.
#ifndef TARVEX_FOUNDATION_TEXT_H
#define TARVEX_FOUNDATION_TEXT_H

#include <stddef.h>

#include "platform/platform.h"

// The UTF-16 form of a NUL-terminated UTF-8 text, NUL included, in a new
// zeroed buffer (freed with free). NULL when the text is not valid UTF-8
// or memory runs out.
os_wchar* utf8_to_wide_dup(const char* text);
// The same, for UTF-8 paths that come from the exported interface.
os_wchar* file_path_utf8_to_wide(const char* path);

// Formats into buf with truncation. 0 when the text fits with its NUL
// (*written = its length); 75 when it was cut to size - 1 characters and a
// NUL (*written = size); 22 when size is 0 (*written untouched) or the
// formatter fails (*written = 0). written may be NULL.
u32 buf_printf(char* buf, size_t size, size_t* written, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#endif
