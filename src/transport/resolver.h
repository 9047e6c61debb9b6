// Host names to IPv4 addresses through the machine's name servers, with the
// event library's asynchronous DNS client on an event base of the caller's
// choosing. Addresses are IPv4 in network byte order, as a socket address
// holds them; 0xFFFFFFFF stands for no address.
//
// A resolver is used by one thread only: the one that dispatches its event
// base. It is made on that thread too (or before the base is dispatched at
// all), because making it adds events to the base.
#ifndef TARVEX_TRANSPORT_RESOLVER_H
#define TARVEX_TRANSPORT_RESOLVER_H

#include "platform/platform.h"

struct event_base;
struct resolver;

// The answer of an asynchronous lookup: the answer's addresses, or NULL when
// the name has no IPv4 address, the answer was negative or no answer came.
typedef void (*resolver_callback)(u32* addresses, void* context);

// A resolver on the caller's event base with the machine's name servers.
// NULL when memory runs out, the DNS client cannot be made, or the machine
// has no name server at all; callers report 10005 for NULL.
resolver* resolver_new(struct event_base* base);

// Frees the DNS client and the resolver; lookups still outstanding end
// without their callbacks (or stores). The event base stays the caller's.
// While the event base is being dispatched, free a resolver only when none
// of its lookups is outstanding: an answer that has arrived is delivered
// later from the base's queue and must still find its lookup. NULL: nothing.
void resolver_free(resolver* r);

// Starts an asynchronous lookup of name, which the caller keeps alive until
// the lookup ends. The answer comes on the event base's thread: to callback
// with context, or, without a callback, the first address is stored into
// the u32 that context points to (nothing is stored without an address).
// 0; 10005 without a resolver or when the DNS client refuses the name (a label
// too long for a question); 12 when the lookup record cannot be made.
// Not while resolver_run or resolver_lookup dispatches this resolver.
u32 resolver_start(resolver* r, const char* name, resolver_callback callback, void* context);

// Dispatches the event base while lookups are pending; returns when the last
// one has ended, at once when none is pending. NULL: nothing.
void resolver_run(resolver* r);

// One blocking lookup: dispatches the event base until every pending lookup
// of this resolver has ended. 0 with the first address; 10005 without a
// resolver; 20020 when no address came (including 255.255.255.255).
u32 resolver_lookup(resolver* r, const char* name, u32* address);

// The address of a dotted IPv4 text, taken as it is, or of a host name,
// looked up blocking on a private event base on the caller's thread.
// 0; 12 when the private event base cannot be made; 10005 without name
// server; 20020 when the name has no address.
u32 host_resolve_ipv4(const char* host, u32* address);

#endif
