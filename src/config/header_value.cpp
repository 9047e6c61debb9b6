// Header value check: a value may continue on a following line only in the
// folded form CR LF followed by a space or TAB, so it can never end a header
// line early or start a line of its own.
#include "config/header_value.h"

#include "tarvex.h"

u32 header_value_check(const char* text) {
    if (!text) return TARVEX_EINVAL;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        unsigned char c = *p;
        if (c >= 0x20 && c < 0x7F) continue;
        if (c == '\t') continue;
        if (c == '\r' && p[1] == '\n') continue;
        if (c == '\n' && (p[1] == ' ' || p[1] == '\t')) continue;
        return TARVEX_EINVAL;
    }
    return 0;
}
