// The proxy tunnel step of a connection: what its exchange does with the
// HTTP proxy between the connection and the server. It decides whether the
// next text is a CONNECT, makes the proxy's "Proxy-Authorization" line for
// each text, reads what a complete answer means for the tunnel and for
// proxy authentication (the tunnel accepted, a 407 to answer here or on a
// new socket), and reopens the connection for a resend. It sits below the
// connection's driver (http_conn.cpp), which calls it and carries the
// exchange through its phases; it never drives the exchange itself.
#ifndef TARVEX_TRANSPORT_PROXY_TUNNEL_STEP_H
#define TARVEX_TRANSPORT_PROXY_TUNNEL_STEP_H

#include "foundation/refbuf.h"
#include "platform/platform.h"

struct http_conn;
struct reader_result;

// Where the proxy's side of an exchange stands (proxy_step.state).
enum proxy_step_state {
    // Nothing of the proxy pending: no proxy, no 407 under way, or the text
    // in flight did not answer one.
    PROXY_STEP_IDLE = 0,
    // The text in flight carries the answer to a 407; the proxy's reply to
    // it has not come.
    PROXY_STEP_ANSWER_SENT,
    // A 407 is to be answered on this socket.
    PROXY_STEP_ANSWER_HERE,
    // A 407 is to be answered on a new socket (the proxy closes this one).
    PROXY_STEP_ANSWER_REOPENED,
    // The socket was reopened while the answer to a 407 waited for the
    // proxy's reply: the new socket carries the answer again (a handshake
    // starts over there with a new first token).
    PROXY_STEP_RESUMING,
    // A 407 came while the streamed body was still going out on a socket
    // that the proxy keeps: the body goes out whole (the proxy reads it to
    // keep its framing), then the request is sent again with the answer.
    PROXY_STEP_BODY_FIRST,
};

// The step's state, embedded in the connection.
struct proxy_step {
    u32 state;        // proxy_step_state
    u32 body_open;    // the body provider may run: the request itself is on its way
    u64 body_queued;  // bytes of the streamed body queued since the request text
    void* counter;    // the output's callback entry that counts them, or NULL
};

// What a complete answer means (proxy_step_on_answer).
enum proxy_verdict {
    PROXY_VERDICT_DELIVER = 0,  // an answer for the owner
    PROXY_VERDICT_TUNNEL,       // 200 to the CONNECT: TLS goes over the tunnel
    PROXY_VERDICT_ANSWER,       // a 407 to answer: the state says where
    PROXY_VERDICT_REFUSED,      // a 407 that cannot be answered (20031)
};

// Whether the exchange runs inside a CONNECT tunnel (TLS through the
// proxy), and whether that tunnel is up.
int proxy_step_tunnelled(const http_conn* conn);
int proxy_step_tunnel_up(const http_conn* conn);
// Whether the next text is a CONNECT: tunnelled without the tunnel up.
int proxy_step_next_is_connect(const http_conn* conn);

// The proxy's line for the next text, or NULL: while a 407 is answered,
// the answer to its challenges (a failure ends the exchange); otherwise,
// through a proxy, what proxy authentication sends before any 407. A text
// that the proxy does not read (the request inside the tunnel) gets no
// line. 0, or the failure of the answer.
u32 proxy_step_line(http_conn* conn, int proxy_reads, refbuf** header);

// The answer to the challenges of the 407 that the connection's reader
// holds, or (resuming on a reopened socket) the answer made again: the one
// call that makes a 407 answer's token. 0 with *header set (or NULL), or
// 20031.
u32 proxy_step_answer_token(http_conn* conn, refbuf** header);

// A text was queued: a CONNECT, or the request with a body that the owner
// streams (which opens the body to the provider).
void proxy_step_text_queued(http_conn* conn, int connect, int streamed);

// A complete answer arrived (the reader's result): what it means. For a
// 407 the state then says where it is answered.
u32 proxy_step_on_answer(http_conn* conn, const reader_result* result);

// Whether the body provider may run now.
int proxy_step_body_may_run(const http_conn* conn);
// In PROXY_STEP_BODY_FIRST, at a drain of the output: 1 when the first
// body has gone out whole and the answer may follow on this socket.
int proxy_step_body_done(const http_conn* conn);
// Before the answer to a 407 is sent again on this socket with a streamed
// body: the owner rewinds it.
void proxy_step_rewind_here(http_conn* conn);

// Closes the socket and makes the exchange ready to go out again on a new
// one, at most three times in a row without a 200 answer: 0, or the reason
// when refused. An exchange that was answering a 407 goes on answering it
// on the new socket; anything else starts again with the request (or the
// CONNECT).
u32 proxy_step_reopen(http_conn* conn, u32 reason);

// The socket is let go: what the step held of it goes.
void proxy_step_socket_closed(http_conn* conn);

#endif
