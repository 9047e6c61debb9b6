// The TLS objects of connections: one per TLS connection, made from the
// process-wide client context with the host's cached session, tied to its
// connection for certificate verification, shut down and freed with it.
#ifndef TARVEX_TLS_TLS_CONN_H
#define TARVEX_TLS_TLS_CONN_H

#include "platform/platform.h"

struct ssl_st;
struct http_conn;

// A TLS object for a connection to host (NULL: none), carrying the host's
// cached session; NULL when none can be made.
struct ssl_st* tls_ssl_new_for_host(const char* host);
// Lets certificate verification find the connection, its endpoint and its
// configuration.
void tls_attach_connection(struct ssl_st* ssl, struct http_conn* conn);
// Sends our close_notify without waiting for the peer's.
void tls_shutdown(struct ssl_st* ssl);
// NULL is ignored.
void tls_free(struct ssl_st* ssl);
// Keeps the object's session for later connections to host.
void tls_session_save(struct ssl_st* ssl, const char* host);

#endif
