// The TLS side of a connection: its TLS socket buffer made directly or over
// a CONNECT tunnel, its release, and what a finished or failed handshake
// tells.
#ifndef TARVEX_TRANSPORT_HTTP_CONN_TLS_H
#define TARVEX_TRANSPORT_HTTP_CONN_TLS_H

#include "platform/platform.h"

struct bufferevent;
struct event_base;
struct http_conn;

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
// The certificate verdict of a failed TLS connection: 0, 30000 plus the
// verify result (2 to 54), or 130.
u32 http_conn_verify_code(bufferevent* bev);

#endif
