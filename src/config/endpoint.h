// The address record of a server or an upload target.
//
// Embedded in server configurations, in the discovery's server records and
// in upload jobs. A TLS connection uses the HTTPS port, a plain one the HTTP
// port.
#ifndef TARVEX_CONFIG_ENDPOINT_H
#define TARVEX_CONFIG_ENDPOINT_H

#include "foundation/ipv4_address.h"
#include "platform/platform.h"

enum {
    ENDPOINT_DEFAULT_HTTP_PORT = 80,
    ENDPOINT_DEFAULT_HTTPS_PORT = 443,
};

struct endpoint {
    char* host;       // owned, or NULL
    u32 host_length;  // 0 = the endpoint is not set
    ipv4_sockaddr addr;
    u16 http_port;         // host order
    u16 https_port;        // host order
    u32 response_time_ms;  // benchmarked average, 0 when not measured
};

#endif
