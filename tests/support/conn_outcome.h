// Driving one HTTP connection on a private event base in tests: what its
// completion callback reported, the callback that records it and ends the
// dispatch, a loop body for a thread, and a guard timer's callback that ends
// a dispatch that would otherwise wait for ever.
#ifndef TARVEX_TEST_CONN_OUTCOME_H
#define TARVEX_TEST_CONN_OUTCOME_H

#include <event2/util.h>

#include "platform/platform.h"

#include "config/endpoint.h"

struct event;
struct event_base;
struct http_conn;
struct server_config;
struct tarvex_response;

struct ConnOutcome {
    int calls = 0;
    u32 code = 0;
    struct tarvex_response* resp = nullptr;
    event_base* base = nullptr;
    bool free_conn = false;  // the callback frees its connection
};

// The completion callback: the connection's context is a ConnOutcome. It
// keeps the newest response (freeing an earlier one) and breaks the loop.
void conn_outcome_done(http_conn* conn, u32 code, struct tarvex_response* resp);

// A thread body that dispatches the event base given as its argument.
u32 conn_outcome_dispatch(void* base);

// A timer callback that breaks the loop of the event base in arg.
void conn_outcome_guard(evutil_socket_t, short, void* arg);

// Dispatches base on a thread of its own until a completion breaks the loop
// or the guard timer (20 s) does.
void conn_outcome_run(event_base* base, struct event* guard);

// Sends the connection's request and runs the loop until its completion:
// the completion's code (exactly one completion is expected), or the send's
// refusal.
u32 conn_outcome_exchange(http_conn* conn, event_base* base, struct event* guard,
                          ConnOutcome* outcome);

// An endpoint named host at 127.0.0.1:port for both plain and TLS.
endpoint loopback_endpoint(const char* host, int port);

// Makes 127.0.0.1:port the configuration's proxy.
void set_loopback_proxy(struct server_config* config, int port);

// A configuration whose primary server is host:80, reached through the
// proxy at 127.0.0.1:proxy_port, which it names proxy_name and logs in to
// as user with password; NULL when the primary cannot be set.
struct server_config* proxied_config(const char* host, int proxy_port, const char* proxy_name,
                                     const char* user, const char* password);

#endif
