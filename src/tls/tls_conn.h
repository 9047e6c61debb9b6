// Stand-in declarations of the TLS operations that a connection uses, in
// the form the TLS client context gives them: the TLS object for a host
// with its cached session, its tie to the connection for verification, its
// shutdown and release, session keeping and the certificate verdict. The
// definitions in tls_conn_placeholder.cpp make no TLS object, so a TLS
// connection fails at once with 12; both files give way to the TLS
// context's own headers and sources.
#ifndef TARVEX_TLS_TLS_CONN_H
#define TARVEX_TLS_TLS_CONN_H

#include <openssl/ssl.h>

#include "platform/platform.h"
#include "tls/tls_peer.h"

// A TLS object carrying the host's cached session that was verified for the
// name this connection checks (domain when given, else host); NULL when none
// can be made.
SSL* tls_ssl_new_for_host(const char* host, const char* domain);
// Lets certificate verification find the connection's names and socket
// buffer; the connection keeps peer alive as long as the TLS object.
void tls_attach_connection(SSL* ssl, tls_peer* peer);
// Sends our close_notify without waiting for the peer's.
void tls_shutdown(SSL* ssl);
// NULL is ignored.
void tls_free(SSL* ssl);
// Keeps the session of a completed full handshake for host.
void tls_session_save(SSL* ssl, const char* host);
// A verify result as a result code: 0, 30000 plus the error (2 to 54), or
// 130.
u32 tls_verify_code(long verify_result);

#endif
