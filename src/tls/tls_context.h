// The one TLS 1.2 client context and the TLS objects made from it.
#ifndef TARVEX_TLS_TLS_CONTEXT_H
#define TARVEX_TLS_TLS_CONTEXT_H

#include <openssl/ssl.h>

#include "platform/platform.h"
#include "tls/tls_peer.h"

// A new TLS object of the shared context, creating the context on first
// use; NULL when either cannot be made.
SSL* tls_ssl_new(void);
// tls_ssl_new, then the host's cached session, when there is one that was
// verified for the name this connection will check (the certificate domain
// name when given, else the host), is attached to the object. host NULL:
// no session.
SSL* tls_ssl_new_for_host(const char* host, const char* domain);
// Lets the certificate verification find the connection's names and socket
// buffer; the connection keeps peer alive as long as the TLS object.
void tls_attach_connection(SSL* ssl, tls_peer* peer);
// The connection closes: a connection whose handshake finished and that
// saw no fatal error sends its close_notify (the peer's is not waited for)
// and counts as cleanly shut down, so that its session stays resumable.
void tls_shutdown(SSL* ssl);
// SSL_free; NULL is ignored.
void tls_free(SSL* ssl);

// A new store of the root store and the TLS library's default locations;
// NULL when none can be made.
X509_STORE* tls_store_of_root_store(void);
// A new store of the CA file and the CA directory as given (either may be
// NULL); NULL when the TLS library refuses one of them.
X509_STORE* tls_store_from_locations(const char* file, const char* dir);
// Applies the verification settings to a context (TLS lock held): 0, or 22
// when the configured CA locations are all refused.
u32 tls_apply_verification(SSL_CTX* ctx);

#endif
