// "host[:port]" texts of the proxy setting.
#include "discovery/host_port.h"

#include <event2/util.h>
#include <string.h>

#include "tarvex.h"
#include "transport/resolver.h"

// A port of 1 to 65535 written only with decimal digits.
static int port_text_parse(const char* text, u16* port) {
    if (*text == '\0') return 0;
    u32 value = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + (u32)(*p - '0');
        // Tested after each digit, so value is at most 65535 before the next multiplication and
        // cannot overflow: "70000" reaches 7000, then 70000, and fails. Leading zeros pass, "0080"
        // gives 80.
        if (value > 0xFFFF) return 0;
    }
    if (value == 0) return 0;
    *port = (u16)value;
    return 1;
}

u32 host_port_parse(const char* text, resolver* r, ipv4_sockaddr* out) {
    if (!text || !out) return TARVEX_EINVAL;
    size_t len = strlen(text);
    if (len > HOST_PORT_TEXT_MAX) return TARVEX_EINVAL;
    char host[HOST_PORT_TEXT_MAX + 1];
    memcpy(host, text, len + 1);
    u16 port = HOST_PORT_DEFAULT_PORT;
    // The first colon splits the text, so IPv6 text fails: "::1" has an empty host, and "fe80::1"
    // leaves ":1" as its port.
    char* colon = strchr(host, ':');
    if (colon) {
        if (colon == host) return TARVEX_EINVAL;
        *colon = '\0';
        // With "host:" nothing follows the colon and port keeps its default.
        if (colon[1] != '\0' && !port_text_parse(colon + 1, &port)) return TARVEX_EINVAL;
    }
    if (host[0] == '\0') return TARVEX_EINVAL;
    u32 addr;
    if (evutil_inet_pton(IPV4_FAMILY_INET, host, &addr) != 1) {
        if (!r) return TARVEX_ENODSN;
        u32 rc = resolver_lookup(r, host, &addr);
        if (rc != 0) return rc;
    }
    memset(out, 0, sizeof *out);
    out->family = IPV4_FAMILY_INET;
    // Written byte by byte, so the result does not depend on the machine's byte order: 3128 is
    // 0x0C38 and is stored as 0x0C, 0x38.
    u8 bytes[2] = {(u8)(port >> 8), (u8)(port & 0xFF)};  // network order
    memcpy(&out->port, bytes, sizeof bytes);
    out->addr = addr;
    return 0;
}

u32 proxy_record_resolve(proxy_record* record, resolver* r) {
    if (!record || !record->proxy) return TARVEX_EINVAL;
    // Parsed into a local first, so a failure leaves the record's address untouched.
    ipv4_sockaddr addr;
    u32 rc = host_port_parse(record->proxy, r, &addr);
    if (rc != 0) return rc;
    record->addr = addr;
    return 0;
}
