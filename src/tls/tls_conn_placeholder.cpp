// Placeholder until the TLS client context exists: no TLS object can be
// made, so a TLS connection fails at once with 12 and the other operations
// are never reached with an object.
#include "tls/tls_conn.h"

#include <stddef.h>

struct ssl_st* tls_ssl_new_for_host(const char* host) {
    (void)host;
    return NULL;
}

void tls_attach_connection(struct ssl_st* ssl, struct http_conn* conn) {
    (void)ssl;
    (void)conn;
}

void tls_shutdown(struct ssl_st* ssl) { (void)ssl; }

void tls_free(struct ssl_st* ssl) { (void)ssl; }

void tls_session_save(struct ssl_st* ssl, const char* host) {
    (void)ssl;
    (void)host;
}
