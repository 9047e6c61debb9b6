// A UTF-16 string in the platform's unit type (char16_t on posix, wchar_t
// on Windows), for tests that build or compare wide paths.
#ifndef TARVEX_TEST_WIDE_STRING_H
#define TARVEX_TEST_WIDE_STRING_H

#include <string>

#include "platform/platform.h"

typedef std::basic_string<os_wchar> wide_string;

#endif
