// IPv4 socket addresses: their port in network order and the dotted text.
#include "foundation/ipv4_address.h"

#include <event2/util.h>
#include <string.h>

#include "tarvex.h"

void ipv4_sockaddr_init(ipv4_sockaddr* a) {
    memset(a, 0, sizeof *a);
    a->family = IPV4_FAMILY_INET;
    a->addr = IPV4_ADDR_UNRESOLVED;
}

// The port's two bytes are written high byte first, whatever the host's
// byte order.
void ipv4_sockaddr_set_port(ipv4_sockaddr* a, u16 port) {
    u8 bytes[2] = {(u8)(port >> 8), (u8)(port & 0xFF)};
    memcpy(&a->port, bytes, sizeof bytes);
}

u16 ipv4_sockaddr_port(const ipv4_sockaddr* a) {
    u8 bytes[2];
    memcpy(bytes, &a->port, sizeof bytes);
    return (u16)((bytes[0] << 8) | bytes[1]);
}

int ipv4_parse(const char* text, u32* addr) {
    if (!text || !addr) return 0;
    u32 parsed;
    if (evutil_inet_pton(IPV4_FAMILY_INET, text, &parsed) != 1) return 0;
    *addr = parsed;
    return 1;
}

u32 ipv4_format(u32 addr, char* out, size_t size) {
    if (!out || size == 0) return TARVEX_EINVAL;
    if (!evutil_inet_ntop(IPV4_FAMILY_INET, &addr, out, size)) return TARVEX_EINVAL;
    return TARVEX_OK;
}
