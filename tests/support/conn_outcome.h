// Driving one HTTP connection on a private event base in tests: what its
// completion callback reported, the callback that records it and ends the
// dispatch, a loop body for a thread, and a guard timer's callback that ends
// a dispatch that would otherwise wait for ever.
#ifndef TARVEX_TEST_CONN_OUTCOME_H
#define TARVEX_TEST_CONN_OUTCOME_H

#include <event2/util.h>

#include "platform/platform.h"

struct event_base;
struct http_conn;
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

#endif
