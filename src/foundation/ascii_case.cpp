// ASCII case folding and the comparisons built on it.
#include "foundation/ascii_case.h"

#include <string.h>

char ascii_toupper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

int ascii_equal_nocase(const char* a, const char* b) {
    for (;; a++, b++) {
        if (ascii_toupper(*a) != ascii_toupper(*b)) return 0;
        if (*a == 0) return 1;
    }
}

int ascii_nequal_nocase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (ascii_toupper(a[i]) != ascii_toupper(b[i])) return 0;
        if (a[i] == 0) return 1;
    }
    return 1;
}

int ascii_span_equal_nocase(const char* bytes, size_t length, const char* word) {
    // The word holds no NUL within its length, so a NUL among the bytes
    // never compares equal.
    return strlen(word) == length && ascii_nequal_nocase(bytes, word, length);
}
