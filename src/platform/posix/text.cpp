// UTF-8 and UTF-16 conversions with the conventions of the Windows code
// page conversions under the flag that fails on invalid input: a length of
// -1 takes the text up to and including its NUL; a NULL output (or an
// output length of 0) asks for the units needed; 0 is a failure with the
// last error set: 87 for bad arguments, 1113 for text that is not valid
// (bad bytes, overlong forms, encoded surrogates, lone surrogates), 122
// when the output is too small.
#include <string.h>

#include "platform/platform.h"

enum {
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_NO_UNICODE_TRANSLATION = 1113,
};

// Decodes one scalar value from s[0..n); returns its byte count, 0 when the
// bytes there are not a valid, shortest-form UTF-8 sequence.
static int utf8_decode(const unsigned char* s, size_t n, u32* cp) {
    unsigned char b = s[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    int len;
    u32 v;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        v = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        v = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;  // overlong below U+0800
        if (b == 0xED) hi = 0x9F;  // surrogates U+D800..U+DFFF
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        v = b & 0x07;
        if (b == 0xF0) lo = 0x90;  // overlong below U+10000
        if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (n < (size_t)len) return 0;
    for (int i = 1; i < len; i++) {
        unsigned char c = s[i];
        unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (c < l || c > h) return 0;
        v = (v << 6) | (c & 0x3F);
    }
    *cp = v;
    return len;
}

// Whether need more units fit behind used ones: within the 0x7FFFFFFF
// units a length can count and, unless only counting, within out_len. 0
// with the last error set when not.
static int output_room(size_t used, size_t need, int counting, int out_len) {
    if (used + need > 0x7FFFFFFF) {
        os_set_last_error(OS_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!counting && used + need > (size_t)out_len) {
        os_set_last_error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return 1;
}

int os_utf8_to_wide(const char* text, int len, os_wchar* out, int out_len) {
    if (!text || len == 0 || len < -1 || out_len < 0) {
        os_set_last_error(OS_ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = len == -1 ? strlen(text) + 1 : (size_t)len;
    const unsigned char* s = (const unsigned char*)text;
    int counting = out == nullptr || out_len == 0;
    size_t units = 0;
    size_t i = 0;
    while (i < n) {
        u32 cp;
        int used = utf8_decode(s + i, n - i, &cp);
        if (used == 0) {
            os_set_last_error(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        i += (size_t)used;
        size_t need = cp >= 0x10000 ? 2 : 1;
        if (!output_room(units, need, counting, out_len)) return 0;
        if (!counting) {
            if (need == 2) {
                cp -= 0x10000;
                out[units] = (os_wchar)(0xD800 + (cp >> 10));
                out[units + 1] = (os_wchar)(0xDC00 + (cp & 0x3FF));
            } else {
                out[units] = (os_wchar)cp;
            }
        }
        units += need;
    }
    return (int)units;
}

int os_wide_to_utf8(const os_wchar* text, int len, char* out, int out_len) {
    if (!text || len == 0 || len < -1 || out_len < 0) {
        os_set_last_error(OS_ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = len == -1 ? os_wcslen(text) + 1 : (size_t)len;
    int counting = out == nullptr || out_len == 0;
    size_t bytes = 0;
    for (size_t i = 0; i < n; i++) {
        u32 cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                os_set_last_error(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (u32)(text[i + 1] - 0xDC00);
            i++;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            os_set_last_error(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        unsigned char enc[4];
        size_t need;
        if (cp < 0x80) {
            enc[0] = (unsigned char)cp;
            need = 1;
        } else if (cp < 0x800) {
            enc[0] = (unsigned char)(0xC0 | (cp >> 6));
            enc[1] = (unsigned char)(0x80 | (cp & 0x3F));
            need = 2;
        } else if (cp < 0x10000) {
            enc[0] = (unsigned char)(0xE0 | (cp >> 12));
            enc[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
            enc[2] = (unsigned char)(0x80 | (cp & 0x3F));
            need = 3;
        } else {
            enc[0] = (unsigned char)(0xF0 | (cp >> 18));
            enc[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
            enc[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
            enc[3] = (unsigned char)(0x80 | (cp & 0x3F));
            need = 4;
        }
        if (!output_room(bytes, need, counting, out_len)) return 0;
        if (!counting) memcpy(out + bytes, enc, need);
        bytes += need;
    }
    return (int)bytes;
}

size_t os_wcslen(const os_wchar* text) {
    size_t n = 0;
    while (text[n]) n++;
    return n;
}
