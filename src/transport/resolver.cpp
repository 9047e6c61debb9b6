// Name resolution. Dotted IPv4 texts are read here; names are not looked up
// yet, so every name is reported as not resolved.
#include "transport/resolver.h"

#include <stddef.h>
#include <string.h>

// Reads a dotted IPv4 text: four decimal numbers 0 to 255 without sign,
// blank or leading zero, joined by dots. 1 with the four bytes, else 0.
static int dotted_ipv4_parse(const char* text, u8 bytes[4]) {
    const char* p = text;
    for (int i = 0; i < 4; i++) {
        if (i > 0) {
            if (*p != '.') return 0;
            p++;
        }
        if (*p < '0' || *p > '9') return 0;
        u32 value = 0;
        int digits = 0;
        const char* start = p;
        while (*p >= '0' && *p <= '9') {
            if (++digits > 3) return 0;
            value = value * 10 + (u32)(*p - '0');
            p++;
        }
        if (digits > 1 && *start == '0') return 0;
        if (value > 255) return 0;
        bytes[i] = (u8)value;
    }
    return *p == '\0';
}

u32 host_resolve_ipv4(const char* host, u32* address) {
    if (!host || !address) return 22;
    u8 bytes[4];
    if (!dotted_ipv4_parse(host, bytes)) return 20020;
    // Network order is the order of the bytes in memory.
    memcpy(address, bytes, sizeof bytes);
    return 0;
}
