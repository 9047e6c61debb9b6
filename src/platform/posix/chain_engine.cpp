// The chain engine on posix: an independent verification by the TLS
// library's X509_verify_cert over the system's root store, for server
// authentication, with the server's other certificates as intermediates.
//
// Decoding a distribution's bundle costs tens of milliseconds, and a check
// runs for every chain that the TLS library's own verification rejects, on
// the thread of that connection. So the store made from the bundle is kept
// and used again while the bundle's bytes stay the same: each check reads
// the file (a fraction of a millisecond) and compares its digest with the
// kept store's; changed bytes, or another source, make a new store.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/platform.h"
#include "platform/posix/chain_engine_cache.h"
#include "platform/posix/root_store_source.h"

enum {
    BUNDLE_MAX_BYTES = 64 * 1024 * 1024,  // a larger file is not read
    BUNDLE_READ_CHUNK = 256 * 1024,
};

static pthread_mutex_t cache_lock = PTHREAD_MUTEX_INITIALIZER;
static X509_STORE* cached_store;  // one reference held by the cache
static unsigned char cached_digest[EVP_MAX_MD_SIZE];
static unsigned int cached_digest_len;

// The whole file into *data (malloc'd); false when it cannot be read or is
// larger than the bound.
static bool bundle_read(const char* path, unsigned char** data, size_t* len) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    unsigned char* buf = NULL;
    size_t used = 0;
    size_t cap = 0;
    bool ok = true;
    for (;;) {
        if (used == cap) {
            if (cap >= BUNDLE_MAX_BYTES) {
                ok = false;
                break;
            }
            size_t grown = cap + BUNDLE_READ_CHUNK;
            unsigned char* bigger = (unsigned char*)realloc(buf, grown);
            if (!bigger) {
                ok = false;
                break;
            }
            buf = bigger;
            cap = grown;
        }
        size_t got = fread(buf + used, 1, cap - used, f);
        used += got;
        if (got == 0) {
            ok = ferror(f) == 0;
            break;
        }
    }
    fclose(f);
    if (!ok) {
        free(buf);
        return false;
    }
    *data = buf;
    *len = used;
    return true;
}

// Every certificate and CRL of the PEM bytes in a new store; NULL when the
// bytes do not parse or hold neither, as the TLS library's own file load
// refuses such a file.
static X509_STORE* store_from_pem(const unsigned char* data, size_t len) {
    if (len > 0x7FFFFFFF) return NULL;
    BIO* bio = BIO_new_mem_buf(data, (int)len);
    if (!bio) return NULL;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, NULL, NULL, (void*)"");
    BIO_free(bio);
    if (!infos) return NULL;
    X509_STORE* store = X509_STORE_new();
    int added = 0;
    for (int i = 0; store && i < sk_X509_INFO_num(infos); i++) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1) added++;
        if (info->crl && X509_STORE_add_crl(store, info->crl) == 1) added++;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    if (store && added == 0) {
        X509_STORE_free(store);
        store = NULL;
    }
    return store;
}

// A reference to the store of the bundle as it is now, or NULL when the
// bundle cannot be read. The caller frees its reference.
static X509_STORE* bundle_store_get(void) {
    char path[4096];
    root_store_source(path, sizeof path);
    if (!path[0]) return NULL;
    unsigned char* data = NULL;
    size_t len = 0;
    if (!bundle_read(path, &data, &len)) return NULL;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (EVP_Digest(data, len, digest, &digest_len, EVP_sha256(), NULL) != 1) {
        free(data);
        return NULL;
    }

    X509_STORE* store = NULL;
    pthread_mutex_lock(&cache_lock);
    if (cached_store && cached_digest_len == digest_len &&
        memcmp(cached_digest, digest, digest_len) == 0 && X509_STORE_up_ref(cached_store) == 1)
        store = cached_store;
    pthread_mutex_unlock(&cache_lock);
    if (store) {
        free(data);
        return store;
    }

    // Decoded outside the lock, so that checks against the kept store go on
    // meanwhile; the store decoded last is kept.
    store = store_from_pem(data, len);
    free(data);
    if (store && X509_STORE_up_ref(store) == 1) {
        pthread_mutex_lock(&cache_lock);
        X509_STORE* old = cached_store;
        cached_store = store;
        memcpy(cached_digest, digest, digest_len);
        cached_digest_len = digest_len;
        pthread_mutex_unlock(&cache_lock);
        X509_STORE_free(old);
    }
    return store;
}

void chain_engine_cache_free(void) {
    pthread_mutex_lock(&cache_lock);
    X509_STORE* old = cached_store;
    cached_store = NULL;
    cached_digest_len = 0;
    pthread_mutex_unlock(&cache_lock);
    X509_STORE_free(old);
}

u32 os_chain_verify(const u8* const* ders, const u32* lens, u32 count) {
    if (!ders || !lens || count == 0) return 1;

    u32 result = 1;
    X509* leaf = NULL;
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    X509_STORE* store = bundle_store_get();
    X509_STORE_CTX* vctx = X509_STORE_CTX_new();
    if (!untrusted || !store || !vctx) goto done;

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
