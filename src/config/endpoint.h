// The address record of a server or an upload target.
//
// Embedded in server configurations, in the discovery's server records and
// in upload jobs. A TLS connection uses the HTTPS port, a plain one the HTTP
// port.
#ifndef TARVEX_CONFIG_ENDPOINT_H
#define TARVEX_CONFIG_ENDPOINT_H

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
    ENDPOINT_DEFAULT_HTTP_PORT = 80,
    ENDPOINT_DEFAULT_HTTPS_PORT = 443,
};

struct endpoint {
    char* host;                 // owned, or NULL
    u32 host_length;            // 0 = the endpoint is not set
    ipv4_sockaddr addr;
    u16 http_port;              // host order
    u16 https_port;             // host order
    u32 response_time_ms;       // benchmarked average, 0 when not measured
};

#endif
