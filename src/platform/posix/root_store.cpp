// The system's trusted root store on posix: the distribution's CA bundle,
// a PEM file, handed out entry by entry in DER. Tests point it elsewhere.
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "platform/platform.h"
#include "platform/posix/root_store_source.h"
#include "platform/testing.h"

enum { ROOT_STORE_MAX_BLOCKS = 100000 };

static const char default_bundle[] = "/etc/ssl/certs/ca-certificates.crt";

static pthread_mutex_t source_lock = PTHREAD_MUTEX_INITIALIZER;
static char source_path[4096];  // "" = the default bundle

void os_root_store_set_source(const char* pem_path) {
    pthread_mutex_lock(&source_lock);
    source_path[0] = 0;
    if (pem_path && strlen(pem_path) < sizeof source_path) strcpy(source_path, pem_path);
    pthread_mutex_unlock(&source_lock);
}

void os_root_store_get_source(char* out, u32 capacity) {
    if (!out || capacity == 0) return;
    pthread_mutex_lock(&source_lock);
    if (strlen(source_path) < capacity) {
        strcpy(out, source_path);
    } else {
        out[0] = 0;
    }
    pthread_mutex_unlock(&source_lock);
}

void root_store_source(char* out, size_t cap) {
    pthread_mutex_lock(&source_lock);
    const char* p = source_path[0] ? source_path : default_bundle;
    if (strlen(p) < cap) {
        strcpy(out, p);
    } else if (cap) {
        out[0] = 0;
    }
    pthread_mutex_unlock(&source_lock);
}

u32 os_root_store_is_default_file(const char* default_file, const char* env_name) {
    const char* named = env_name ? getenv(env_name) : NULL;
    const char* path = named ? named : default_file;
    if (!path || !path[0]) return 0;
    char source[4096];
    root_store_source(source, sizeof source);
    struct stat a, b;
    if (!source[0] || stat(source, &a) != 0 || stat(path, &b) != 0) return 0;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? 1u : 0u;
}

// One pass over the bundle, handing out the blocks of one kind. A block that
// does not decode is skipped; the pass ends at the end of the file.
static void bundle_pass(FILE* f, u32 kind, os_root_store_fn fn, void* ctx) {
    rewind(f);
    BIO* bio = BIO_new_fp(f, BIO_NOCLOSE);
    if (!bio) return;
    // Every round reads at least one line; the bound only keeps a damaged
    // file from being read for ever.
    for (u32 round = 0; round < ROOT_STORE_MAX_BLOCKS; round++) {
        char* name = NULL;
        char* header = NULL;
        unsigned char* data = NULL;
        long len = 0;
        if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) {
            unsigned long err = ERR_peek_last_error();
            ERR_clear_error();
            // No further block, or a damaged one at the end: done. A damaged
            // block in the middle has been read past; go on behind it.
            if (BIO_eof(bio) || ERR_GET_REASON(err) == PEM_R_NO_START_LINE) break;
            continue;
        }
        u32 this_kind = 0;
        if (strcmp(name, PEM_STRING_X509) == 0 || strcmp(name, PEM_STRING_X509_OLD) == 0)
            this_kind = OS_ROOT_ENTRY_CERT;
        else if (strcmp(name, PEM_STRING_X509_CRL) == 0)
            this_kind = OS_ROOT_ENTRY_CRL;
        if (this_kind == kind && len > 0 && (unsigned long)len <= 0xFFFFFFFFul)
            fn(kind, data, (u32)len, ctx);
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    BIO_free(bio);
}

u32 os_root_store_enum(os_root_store_fn fn, void* ctx) {
    char path[sizeof source_path];
    root_store_source(path, sizeof path);
    FILE* f = path[0] ? fopen(path, "rb") : NULL;
    if (!f) return path[0] ? os_errno_to_windows(errno) : (u32)OS_ERROR_FILE_NOT_FOUND;
    if (fn) {
        bundle_pass(f, OS_ROOT_ENTRY_CERT, fn, ctx);
        bundle_pass(f, OS_ROOT_ENTRY_CRL, fn, ctx);
    }
    fclose(f);
    return 0;
}
