// Name resolution for the library's own threads.
#ifndef TARVEX_TRANSPORT_RESOLVER_H
#define TARVEX_TRANSPORT_RESOLVER_H

#include "platform/platform.h"

// The IPv4 address of a host text, in network order as it sits in a socket
// address: 0; 12; 10005 (no name server); 20020 (no address). A dotted IPv4
// text is taken as it is; a host name is looked up on the caller's thread.
u32 host_resolve_ipv4(const char* host, u32* address);

#endif
