// The verify callback and the chain engine's second opinion.
//
// The second opinion stands in for a local trust store that lacks the
// server's issuer. It is therefore asked only when that is all the library
// found wrong, and it judges the whole chain the server sent for server
// authentication: an issuer that may not sign, an expired certificate or a
// bad signature are never forgiven by it.
#include "tls/tls_verify.h"

#include <event2/bufferevent.h>
#include <openssl/x509.h>

#include "foundation/time_value.h"
#include "tls/cert_host_check.h"
#include "tls/tls_peer.h"
#include "tls/tls_state.h"

// At most this many certificates of the server's chain go to the engine.
enum { CHAIN_CHECK_MAX_CERTS = 16 };

static const tls_peer* ssl_peer(const SSL* ssl) {
    // The index is registered once, before the first TLS object exists.
    int index = tls_globals.ex_index;
    return !ssl || index < 0 ? NULL : (const tls_peer*)SSL_get_ex_data(ssl, index);
}

static SSL* store_ssl(X509_STORE_CTX* store) {
    return (SSL*)X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx());
}

const char* tls_expected_name(const SSL* ssl) {
    const tls_peer* peer = ssl_peer(ssl);
    if (!peer) return NULL;
    if (peer->domain && *peer->domain) return peer->domain;
    if (peer->host && *peer->host) return peer->host;
    return NULL;
}

const char* tls_verify_name(X509_STORE_CTX* store) { return tls_expected_name(store_ssl(store)); }

int tls_second_opinion_allowed(int error) {
    return error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
           error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
           error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
           error == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
}

u32 tls_chain_check(X509_STORE_CTX* store) {
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (!leaf) return 1;
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);

    X509* certs[CHAIN_CHECK_MAX_CERTS];
    u32 count = 0;
    certs[count++] = leaf;
    int n = sent ? sk_X509_num(sent) : 0;
    for (int i = 0; i < n && count < CHAIN_CHECK_MAX_CERTS; i++) {
        X509* c = sk_X509_value(sent, i);
        if (c && c != leaf && X509_cmp(c, leaf) != 0) certs[count++] = c;
    }

    u8* ders[CHAIN_CHECK_MAX_CERTS] = {};
    u32 lens[CHAIN_CHECK_MAX_CERTS] = {};
    u32 result = 0;
    for (u32 i = 0; i < count; i++) {
        unsigned char* der = NULL;
        int len = i2d_X509(certs[i], &der);
        if (len <= 0) {
            result = 1;
            break;
        }
        ders[i] = der;
        lens[i] = (u32)len;
    }

    if (result == 0) {
        // The engine may fetch missing issuers over the network on some
        // systems; the connection's own time-outs must not fire meanwhile.
        const tls_peer* peer = ssl_peer(store_ssl(store));
        if (peer && peer->bev) {
            struct timeval tv = timeval_from_ms(20000);
            bufferevent_set_timeouts(peer->bev, &tv, &tv);
        }
        result = os_chain_verify((const u8* const*)ders, lens, count) == 0 ? 0 : 1;
    }
    for (u32 i = 0; i < count; i++) OPENSSL_free(ders[i]);
    return result;
}

int tls_verify_callback(int preverify_ok, X509_STORE_CTX* store) {
    int depth = X509_STORE_CTX_get_error_depth(store);
    if (preverify_ok && depth > 0) return 1;
    if (!preverify_ok) {
        // Every other error stands as the library found it.
        if (!tls_second_opinion_allowed(X509_STORE_CTX_get_error(store))) return 0;
        if (tls_chain_check(store) != 0) return 0;
        X509_STORE_CTX_set_error(store, X509_V_OK);
        if (depth > 0) return 1;
    }
    const char* name = tls_verify_name(store);
    if (!name || cert_host_check_chain(name, X509_STORE_CTX_get_current_cert(store),
                                       X509_STORE_CTX_get0_chain(store)) != MatchFound) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return 1;
}
