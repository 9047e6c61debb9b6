// Placeholder until the TLS client context exists: no TLS object can be
// made, so a TLS connection fails at once with 12 and the other operations
// are never reached with an object.
#include "tls/tls_conn.h"

#include <stddef.h>

SSL* tls_ssl_new_for_host(const char* host, const char* domain) {
    (void)host;
    (void)domain;
    return NULL;
}

void tls_attach_connection(SSL* ssl, tls_peer* peer) {
    (void)ssl;
    (void)peer;
}

void tls_shutdown(SSL* ssl) { (void)ssl; }

void tls_free(SSL* ssl) { (void)ssl; }

void tls_session_save(SSL* ssl, const char* host) {
    (void)ssl;
    (void)host;
}

u32 tls_verify_code(long verify_result) { return verify_result == 0 ? 0u : 130u; }
