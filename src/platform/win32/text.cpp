// UTF-8 and UTF-16 conversions through the system's code-page calls.
#include <wchar.h>

#include "platform/platform.h"
#include "platform/win32/win32.h"

int os_utf8_to_wide(const char* text, int len, os_wchar* out, int out_len) {
    if (!out) out_len = 0;
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, len, out, out_len);
}

int os_wide_to_utf8(const os_wchar* text, int len, char* out, int out_len) {
    if (!out) out_len = 0;
    // Unpaired surrogates fail rather than turn into replacement characters.
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, len, out, out_len, NULL, NULL);
}

size_t os_wcslen(const os_wchar* text) { return wcslen(text); }
