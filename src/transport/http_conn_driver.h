// The driver of a connection's exchange (http_conn.cpp) as its event
// callbacks and its TLS steps see it: what they report moves the exchange
// to its next phase (http_conn_phase), and the driver carries it on from
// there until it has to wait for the network.
#ifndef TARVEX_TRANSPORT_HTTP_CONN_DRIVER_H
#define TARVEX_TRANSPORT_HTTP_CONN_DRIVER_H

#include "platform/platform.h"

struct event_base;
struct http_conn;

// The guard around a call of the event library that may run the
// connection's own callbacks inside it (a write, a connect, an enable):
// enter sets the in-call flag and returns the unusable bits set before;
// leave clears the flag and returns 1 when an unusable bit was set during
// the call, which the call then reports as its failure.
u32 http_conn_call_enter(http_conn* conn);
int http_conn_call_leave(http_conn* conn, u32 before);

// Carries the exchange forward from its phase on the base (a request in
// flight whose text waited for the connect: the text and the body go out);
// first reopens the connection when reopen_reason is not 0 (a resend for
// that reason).
// 0: the exchange waits for the network and its completion follows.
// Otherwise the result that ends it here; the phase is then none and no
// completion follows from the driver (the caller reports the result). A
// connection whose reopening was refused, or that failed after it, is
// marked failed.
u32 http_conn_drive(http_conn* conn, event_base* base, u32 reopen_reason);

// The transport came up (for TLS: the handshake finished): connecting
// becomes CONNECT sent or request in flight, the handshake in the tunnel
// becomes request in flight.
void http_conn_transport_up(http_conn* conn);

// The proxy answered the CONNECT with 200: TLS over the tunnel, the request
// queued inside it, the handshake started. 0, or the result that ends the
// exchange (12, 111, or the failure of the request's writes).
u32 http_conn_tunnel_accepted(http_conn* conn);

// A proxy's 407 arrived and the proxy tunnel step said where it is
// answered: on this socket, on a reopened one when the proxy closes this
// one, or on this socket once the streamed body has gone out whole (the
// connection waits in the answering phase until the output's drains carry
// it on). 0 when the answer is on its way or waits; otherwise 20031 or
// the failure of the answer.
u32 http_conn_answer_407(http_conn* conn);

// The connection dropped during one of its own library calls: the call
// fails (reset) and the driver reopens and sends again afterwards.
void http_conn_resend_later(http_conn* conn);

#endif
