// One HTTP/1.1 client connection to one server endpoint, made directly or
// through an HTTP proxy, plain or inside TLS.
//
// The owner lends it a request_desc and sends it on an event base; the
// connection connects, writes the request text and the body by reference,
// reads the answer with its embedded response_reader and reports the
// outcome once through the owner's completion callback. On its own it
// handles the CONNECT tunnel, the answers to a proxy's 407, reopening and
// resending when a server drops a kept-alive connection, the inactivity
// time-out taken from the request's time budget and the mapping of status
// codes and certificate failures onto result codes.
//
// A connection has no lock: it is used only by the thread that runs the
// event base it was last sent on.
#ifndef TARVEX_TRANSPORT_HTTP_CONN_H
#define TARVEX_TRANSPORT_HTTP_CONN_H

#include "config/endpoint.h"
#include "foundation/public_types.h"
#include "platform/platform.h"
#include "tls/tls_peer.h"
#include "transport/http_conn_flags.h"
#include "transport/proxy_tunnel_step.h"
#include "transport/request_desc.h"
#include "transport/response_reader.h"

struct bufferevent;
struct event_base;
struct server_config;
struct proxy_auth;

struct http_conn;

// Where the exchange of a connection stands. The driver (http_conn.cpp)
// carries an exchange forward from one phase to the next until it has to
// wait for the network; the event callbacks report what arrived and hand
// back to it.
enum http_conn_phase {
    // No exchange under way: fresh, between exchanges (pooled or not),
    // ended, or closed. The next send starts with the request text.
    HTTP_CONN_PHASE_NONE = 0,
    // The socket is being connected (for TLS made directly: and the
    // handshake run) with the first text queued: the request, or the CONNECT
    // when TLS goes through the proxy.
    HTTP_CONN_PHASE_CONNECTING,
    // A CONNECT is written to the connected proxy; its answer is awaited.
    HTTP_CONN_PHASE_CONNECT_SENT,
    // The proxy accepted the CONNECT: TLS is to be laid over the tunnel and
    // the request queued inside it.
    HTTP_CONN_PHASE_TUNNEL_UP,
    // The handshake runs inside the tunnel with the request queued behind it.
    HTTP_CONN_PHASE_TLS_HANDSHAKE,
    // The request is written on the connected transport; its answer is
    // awaited (also on a kept-alive connection that is reused).
    HTTP_CONN_PHASE_REQUEST_IN_FLIGHT,
    // A proxy's 407 is to be answered: the next text carries what the proxy
    // authentication gives for its challenges, on this socket or on a
    // reopened one (the proxy tunnel step's state says which, and whether
    // a streamed body must first go out whole).
    HTTP_CONN_PHASE_ANSWERING_407,
    // The connection dropped while one of its own library calls ran: once
    // that call has failed, the driver reopens and sends again.
    HTTP_CONN_PHASE_RESEND_PENDING,
};

// Receives the outcome of an exchange: a result code and, when the server
// answered, a response that the callee owns from then on.
typedef void (*http_conn_done_fn)(http_conn* conn, u32 code, response* resp);
// The body provider and the rewind callback of an owner.
typedef void (*http_conn_hook_fn)(http_conn* conn);

struct http_conn {
    bufferevent* bev;  // NULL before the first send and after a close
    u32 flags;         // HTTP_CONN_*: independent attributes
    u32 phase;         // http_conn_phase
    u32 resend_count;  // resends since the last 200 answer
    response_reader reader;
    u32 start_tick;                   // last successful write or connect call
    u32 end_tick;                     // when the exchange ended
    endpoint* ep;                     // borrowed
    const request_desc* request;      // borrowed; set by the owner before each send
    refbuf* deferred_text;            // the request text held back while a plain socket connects
    server_config* config;            // one reference
    http_conn_done_fn on_done;        // owner's completion callback, or NULL
    http_conn_hook_fn body_provider;  // streamed bodies: the output has drained
    http_conn_hook_fn rewind;         // before the request is sent again on a new socket
    void* context;                    // owner's
    proxy_auth* auth;                 // made at the first send through a proxy
    tls_peer peer;                    // what certificate verification reads of us
    proxy_step step;                  // the proxy tunnel step's state
    // A step of the security packages on their worker (http_conn_auth_wait.h):
    // the wake-up of the step the connection waits for, the one made ready
    // for the next call, and the timer of the request's budget meanwhile.
    struct http_conn_wake* auth_waiting;
    struct http_conn_wake* auth_spare;
    struct event* auth_timer;
    u32 auth_resumed;  // the driver runs again after such a wait
};

// A connection with every field zero and its reader initialised; no socket
// yet. 0, or 12 (*out NULL).
u32 http_conn_new(http_conn** out);
// ORs the flags in (HTTP_CONN_TLS, HTTP_CONN_SECOND_SERVER,
// HTTP_CONN_STREAMED_BODY), stores the endpoint, takes a reference on the
// configuration and sets HTTP_CONN_VIA_PROXY when the configuration's proxy
// address is resolved.
void http_conn_init(http_conn* conn, endpoint* ep, server_config* config, u32 flags);
// Starts the exchange for the current request on the base. 0: the
// completion callback runs exactly once for it, on the base's thread,
// unless the owner frees the connection first. Otherwise the exchange did
// not start (12, 22, 104, 111, 20031, or a resend's result) and no
// completion follows.
u32 http_conn_send(http_conn* conn, event_base* base);
// Frees the socket buffer (after a TLS shutdown) and closes the socket;
// the next send opens a new one.
void http_conn_close(http_conn* conn);
// Closes the connection and frees everything it holds. NULL is ignored.
void http_conn_free(http_conn* conn);
// The duration of a complete exchange in ms; 0 when none is complete.
u32 http_conn_elapsed_ms(const http_conn* conn);

#endif
