// The TLS side of a connection: its TLS socket buffer made directly or over
// a CONNECT tunnel, its release, and what a finished or failed handshake
// tells.
#ifndef TARVEX_TRANSPORT_HTTP_CONN_TLS_H
#define TARVEX_TRANSPORT_HTTP_CONN_TLS_H

#include <stddef.h>

#include "platform/platform.h"

struct bufferevent;
struct event_base;
struct http_conn;

// The most plaintext one TLS record carries.
enum { HTTP_CONN_TLS_RECORD_MAX = 16384 };

// A TLS socket buffer in client-handshake state without a socket yet, over a
// TLS object for the endpoint's host; NULL when either cannot be made.
bufferevent* http_conn_tls_socket_new(http_conn* conn, event_base* base);
// Ties the socket buffer's TLS object, if any, to the connection for
// certificate verification (only for an endpoint with a host name).
void http_conn_tls_attach(http_conn* conn);
// Whether the socket buffer is a TLS one.
int http_conn_tls_active(bufferevent* bev);
// Shuts a TLS socket buffer down and frees it; its TLS object and socket go
// with it once the event library has let go of the socket.
void http_conn_tls_release(bufferevent* bev);
// The handshake finished: keeps a new session for the endpoint's host.
void http_conn_tls_connected(http_conn* conn);
// After a 200 answer to the CONNECT: a TLS socket buffer in client-handshake
// state over the tunnel's socket takes the place of the plain one (which
// lets go of the socket), with the connection's callbacks, and the reader
// is set for the answers inside the tunnel. 0, or 12 when no TLS object or
// buffer can be made. The driver then queues the request inside and starts
// the handshake.
u32 http_conn_start_tls(http_conn* conn);
// Whether bytes can be written at once on the TLS socket buffer: its
// handshake is over (no renegotiation is under way), no earlier write waits
// inside the TLS object and its output is empty.
int http_conn_tls_can_send_now(bufferevent* bev);
// Seals the bytes and writes them on the socket at once, on the caller's
// loop turn, without the socket buffer's write event: for the common case of
// a socket that takes the whole query this costs no change of the poll set
// and no loop turn. What is not written (the socket is full, the TLS object
// wants to read first, or the write failed) is queued, still as one stretch
// of the output, so that the socket buffer's own write repeats the TLS
// write with the same bytes, as the TLS library requires, and reports its
// outcome as it does for its own writes; queuing arms its write event.
// release(..., arg) runs once the bytes are no longer needed, also when
// this fails; it must let go of them through arg alone (the pointer and
// length it is given may be those of the unsent rest). 0, or 12 when they
// could not be queued.
u32 http_conn_tls_send_now(bufferevent* bev, const u8* data, size_t len,
                           void (*release)(const void* data, size_t len, void* arg), void* arg);
// With read-ahead the TLS object takes what the socket holds in one read,
// which may be more than the record that was just decrypted. The socket
// buffer reads on only while the socket is readable: the rest, held inside
// the TLS object, is read on the same loop turn by running the socket
// buffer's read once more. Called whenever the connection has been given
// data (and when its handshake finishes).
void http_conn_tls_read_buffered(bufferevent* bev);
// The certificate verdict of a failed TLS connection: 0, 30000 plus the
// verify result (2 to 54), or 130.
u32 http_conn_verify_code(bufferevent* bev);

#endif
