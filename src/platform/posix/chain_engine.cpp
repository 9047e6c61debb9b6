// The chain engine on posix: an independent verification by the TLS
// library's X509_verify_cert over the system's root store, for server
// authentication, with the server's other certificates as intermediates.
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/platform.h"
#include "platform/posix/root_store_source.h"

u32 os_chain_verify(const u8* const* ders, const u32* lens, u32 count) {
    if (!ders || !lens || count == 0) return 1;
    char path[4096];
    root_store_source(path, sizeof path);
    if (!path[0]) return 1;

    u32 result = 1;
    X509* leaf = NULL;
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* vctx = X509_STORE_CTX_new();
    if (!untrusted || !store || !vctx) goto done;
    if (X509_STORE_load_file(store, path) != 1) goto done;

    for (u32 i = 0; i < count; i++) {
        const unsigned char* p = ders[i];
        if (!p || lens[i] == 0 || lens[i] > 0x7FFFFFFFu) goto done;
        X509* cert = d2i_X509(NULL, &p, (long)lens[i]);
        if (!cert) goto done;
        if (i == 0) {
            leaf = cert;
        } else if (!sk_X509_push(untrusted, cert)) {
            X509_free(cert);
            goto done;
        }
    }
    if (X509_STORE_CTX_init(vctx, store, leaf, untrusted) != 1) goto done;
    if (X509_STORE_CTX_set_purpose(vctx, X509_PURPOSE_SSL_SERVER) != 1) goto done;
    if (X509_verify_cert(vctx) == 1) result = 0;

done:
    X509_STORE_CTX_free(vctx);
    X509_STORE_free(store);
    sk_X509_pop_free(untrusted, X509_free);
    X509_free(leaf);
    ERR_clear_error();
    return result;
}
