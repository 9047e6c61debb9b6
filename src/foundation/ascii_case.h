// Comparison of texts without regard to case, for ASCII letters only: host
// names, header names and values, setting words. Bytes outside 'a'-'z' and
// 'A'-'Z' compare as they are, whatever the locale.
#ifndef TARVEX_FOUNDATION_ASCII_CASE_H
#define TARVEX_FOUNDATION_ASCII_CASE_H

#include <stddef.h>

char ascii_toupper(char c);
// 1 when equal, length included, after ascii_toupper.
int ascii_equal_nocase(const char* a, const char* b);
// 1 when the first n characters are equal after ascii_toupper, or both
// strings end at the same place before that.
int ascii_nequal_nocase(const char* a, const char* b, size_t n);
// 1 when the length bytes at bytes (not NUL-terminated) are the whole of
// the NUL-terminated word after ascii_toupper.
int ascii_span_equal_nocase(const char* bytes, size_t length, const char* word);

#endif
