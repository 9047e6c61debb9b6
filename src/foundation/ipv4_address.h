// An IPv4 address with its port, laid out as the socket layer takes it, and
// the dotted text form of an address.
#ifndef TARVEX_FOUNDATION_IPV4_ADDRESS_H
#define TARVEX_FOUNDATION_IPV4_ADDRESS_H

#include <stddef.h>

#include "platform/platform.h"

// An IPv4 socket address laid out like the system's own (family, port,
// address, eight zero bytes), so it can be handed to the socket layer as is.
struct ipv4_sockaddr {
    u16 family;  // AF_INET = 2
    u16 port;    // network order
    u32 addr;    // network order; 0xFFFFFFFF = not resolved
    u8 zero[8];
};

enum {
    IPV4_FAMILY_INET = 2,
    IPV4_ADDR_UNRESOLVED = 0xFFFFFFFFu,
};

// Family INET, port 0, address not resolved, the padding zeroed.
void ipv4_sockaddr_init(ipv4_sockaddr* a);

// Sets the port, given in host order; it is kept in network order.
void ipv4_sockaddr_set_port(ipv4_sockaddr* a, u16 port);

// The port in host order.
u16 ipv4_sockaddr_port(const ipv4_sockaddr* a);

// The address of a dotted text ("a.b.c.d"), in network order. 1 with *addr
// set, 0 for any other text (nothing stored).
int ipv4_parse(const char* text, u32* addr);

// The dotted text of an address in network order into out. 0; 22 when out
// is too small (16 bytes always suffice).
u32 ipv4_format(u32 addr, char* out, size_t size);

#endif
