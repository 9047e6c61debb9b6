// The TLS client context: started lazily on the first TLS object, TLS 1.2
// only, with the library's own per-host session cache in place of the TLS
// library's internal one.
#include "tls/tls_context.h"

#include <openssl/err.h>

#include "tarvex.h"
#include "tls/tls_session_cache.h"
#include "tls/tls_state.h"
#include "tls/tls_trust_store.h"
#include "tls/tls_verify.h"

// Starts the TLS library and registers the indexes under which TLS objects
// carry their connection and their settings generation. Done once per
// process; the session cache is made whenever there is none.
static u32 tls_library_init(void) {
    if (!tls_globals.library_ready) {
        if (OPENSSL_init_ssl(0, NULL) != 1) return TARVEX_ENOMEM;
        tls_globals.ex_index =
            SSL_get_ex_new_index(0, (void*)"vemo_ssl_ctx.verify_name", NULL, NULL, NULL);
        tls_globals.generation_index =
            SSL_get_ex_new_index(0, (void*)"tarvex.settings_generation", NULL, NULL, NULL);
        if (tls_globals.ex_index < 0 || tls_globals.generation_index < 0) return TARVEX_ENOMEM;
        tls_globals.library_ready = 1;
    }
    if (!tls_globals.cache) {
        tls_globals.cache = tls_session_cache_create();
        tls_session_cache_set(tls_globals.cache, TLS_CACHE_SET_MAX, tls_globals.session_max);
        tls_session_cache_set(tls_globals.cache, TLS_CACHE_SET_LIFETIME,
                              tls_globals.session_lifetime_ms);
    }
    return 0;
}

// A store that holds the CA file and the CA directory as given (either may
// be NULL); NULL when the TLS library refuses one of them.
X509_STORE* tls_store_from_locations(const char* file, const char* dir) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return NULL;
    if ((file && X509_STORE_load_file(store, file) != 1) ||
        (dir && X509_STORE_load_path(store, dir) != 1)) {
        X509_STORE_free(store);
        return NULL;
    }
    return store;
}

// The TLS library's default locations (its default file, its hashed
// folder and its default store), less the default file when the root store
// was just read from that very file: decoding a distribution's bundle
// twice costs tens of milliseconds and adds nothing.
static void add_default_paths(X509_STORE* store) {
    if (!os_root_store_is_default_file(X509_get_default_cert_file(),
                                       X509_get_default_cert_file_env())) {
        X509_STORE_set_default_paths(store);
        return;
    }
    X509_LOOKUP* dir = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (dir) X509_LOOKUP_add_dir(dir, NULL, X509_FILETYPE_DEFAULT);
    X509_LOOKUP* uri = X509_STORE_add_lookup(store, X509_LOOKUP_store());
    if (uri) X509_LOOKUP_add_store_ex(uri, NULL, NULL, NULL);
}

X509_STORE* tls_store_of_root_store(void) {
    X509_STORE* store = X509_STORE_new();
    if (store) {
        tls_import_root_store(store);
        add_default_paths(store);
    }
    return store;
}

u32 tls_apply_verification(SSL_CTX* ctx) {
    if (!tls_globals.validation) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, NULL);
        return 0;
    }
    const char* file = tls_globals.ca_file;
    const char* dir = tls_globals.ca_dir;
    u32 result = 0;
    X509_STORE* store = NULL;
    if (!file && !dir) {
        store = tls_store_of_root_store();
    } else {
        // The first set of locations that the TLS library accepts.
        if (file && dir) store = tls_store_from_locations(file, dir);
        if (!store && file) store = tls_store_from_locations(file, NULL);
        if (!store && dir) store = tls_store_from_locations(NULL, dir);
        if (!store) {
            // Nothing is trusted locally then; the chain engine alone can
            // still accept a chain whose issuer is missing.
            result = TARVEX_EINVAL;
            store = X509_STORE_new();
        }
    }
    ERR_clear_error();
    if (store) {
        X509_STORE_free(tls_globals.store);
        tls_globals.store = store;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE, tls_verify_callback);
    return store ? result : TARVEX_ENOMEM;
}

// The context, made on first use (TLS lock held). A failed creation leaves
// it absent, so that the next TLS object tries again.
static SSL_CTX* context_get(void) {
    if (tls_globals.context) return tls_globals.context;
    if (tls_library_init() != 0) return NULL;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        ERR_clear_error();
        return NULL;
    }
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1) {
        SSL_CTX_free(ctx);
        ERR_clear_error();
        return NULL;
    }
    tls_apply_verification(ctx);
    SSL_CTX_set_cipher_list(ctx, tls_globals.strong_ciphers ? tls_strong_cipher_list
                                                            : tls_full_cipher_list);
    // X25519 first: a full handshake's key exchange costs a small part of
    // what the larger NIST curves that a machine may list first cost. The
    // NIST curves stay on the list: in TLS 1.2 it is also the set of curves
    // accepted for a server's ECDSA certificate.
    if (SSL_CTX_set1_groups_list(ctx, tls_group_list) != 1) {
        SSL_CTX_free(ctx);
        ERR_clear_error();
        return NULL;
    }
    // The library's own floor for keys and signatures (RSA and DH keys of
    // 2048 bits, no SHA-1 signatures), so that a verdict does not depend on
    // the machine's TLS configuration; a higher level set there is kept.
    if (SSL_CTX_get_security_level(ctx) < TLS_SECURITY_LEVEL)
        SSL_CTX_set_security_level(ctx, TLS_SECURITY_LEVEL);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_LOOKUP |
                                            SSL_SESS_CACHE_NO_INTERNAL_STORE);
    // A server that closes the connection without a close_notify ends the
    // stream as a plain close does: the HTTP rules for the end of a
    // connection decide (an answer framed by the close is complete, a
    // dropped kept-alive connection is reopened), not a TLS error.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    ERR_clear_error();
    tls_globals.context = ctx;
    return ctx;
}

// A TLS object of the context (TLS lock held), stamped with the settings
// generation it was made in.
static SSL* ssl_make(void) {
    SSL_CTX* ctx = context_get();
    SSL* ssl = ctx ? SSL_new(ctx) : NULL;
    if (!ssl) {
        ERR_clear_error();
        return NULL;
    }
    SSL_set_ex_data(ssl, tls_globals.generation_index, (void*)(uintptr_t)tls_globals.generation);
    if (tls_globals.store && SSL_set1_verify_cert_store(ssl, tls_globals.store) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return NULL;
    }
    return ssl;
}

SSL* tls_ssl_new(void) {
    tls_lock_enter();
    SSL* ssl = ssl_make();
    tls_lock_leave();
    return ssl;
}

SSL* tls_ssl_new_for_host(const char* host, const char* domain) {
    tls_lock_enter();
    SSL* ssl = ssl_make();
    if (ssl && host && tls_globals.cache) {
        // The name a resumed session must have been verified for; sessions
        // of connections made without validation are kept apart.
        const char* name = NULL;
        if (SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE) name = domain && *domain ? domain : host;
        SSL_SESSION* session = tls_session_cache_get(tls_globals.cache, host, name);
        // The TLS object takes its own reference before the lock is left.
        if (session) SSL_set_session(ssl, session);
    }
    tls_lock_leave();
    return ssl;
}

void tls_attach_connection(SSL* ssl, tls_peer* peer) {
    if (!ssl) return;
    // The index is registered once, before the first TLS object exists.
    SSL_set_ex_data(ssl, tls_globals.ex_index, peer);
}

void tls_shutdown(SSL* ssl) {
    if (!ssl) return;
    SSL_set_shutdown(ssl, SSL_RECEIVED_SHUTDOWN);
    if (SSL_is_init_finished(ssl)) {
        SSL_shutdown(ssl);
        // The close_notify may not have gone out (the socket is already
        // closed by the peer); the connection still ended cleanly.
        SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    }
    ERR_clear_error();
}

void tls_free(SSL* ssl) {
    if (ssl) SSL_free(ssl);
}
