// The proxy's "host[:port]" text turned into an IPv4 socket address through
// the configuration pass's resolver.
#ifndef TARVEX_DISCOVERY_HOST_PORT_H
#define TARVEX_DISCOVERY_HOST_PORT_H

#include "config/endpoint.h"
#include "config/proxy_record.h"
#include "platform/platform.h"

struct resolver;

enum { HOST_PORT_TEXT_MAX = 261, HOST_PORT_DEFAULT_PORT = 3128 };

// Parses "host", "host:" (both port 3128) or "host:port", where the port is
// a decimal number from 1 to 65535 and nothing else. The host is dotted
// IPv4 text or a name looked up through r. 0 with *out; 22 for a text
// longer than 261 characters, an empty host or a bad port; 10005 without a
// resolver; 20020 when the name has no address.
u32 host_port_parse(const char* text, struct resolver* r, ipv4_sockaddr* out);
// Resolves the record's proxy text into its address. 0; 22 when the record
// names no proxy; else the parse's result (the address stays unresolved).
u32 proxy_record_resolve(proxy_record* record, struct resolver* r);

#endif
