// Certificate verification inside the handshake: the TLS library's verdict,
// the system chain engine's second opinion where the library only lacks a
// trusted issuer, and the host-name check at the server's own certificate.
#ifndef TARVEX_TLS_TLS_VERIFY_H
#define TARVEX_TLS_TLS_VERIFY_H

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "platform/platform.h"

// The verify callback of the context: 1 to go on, 0 to fail the handshake.
int tls_verify_callback(int preverify_ok, X509_STORE_CTX* store);
// Whether the library's error allows the chain engine to be asked: only an
// issuer that is missing or not trusted locally (2, 19, 20, 21).
int tls_second_opinion_allowed(int error);
// The chain engine's opinion of the server's whole chain (its certificate
// and the certificates it sent): 0 accepts, non-zero rejects.
u32 tls_chain_check(X509_STORE_CTX* store);
// The name the server's certificate must carry, NULL when unknown.
const char* tls_verify_name(X509_STORE_CTX* store);
// The same for a TLS object: the certificate domain name of its connection
// when there is one, else the endpoint's host name; NULL without either.
const char* tls_expected_name(const SSL* ssl);

#endif
