// Importing the system's root store into the TLS library's store.
#include "tls/tls_trust_store.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "tarvex.h"
#include "tls/tls_context.h"
#include "tls/tls_state.h"

static void import_entry(u32 kind, const u8* der, u32 len, void* ctx) {
    X509_STORE* store = (X509_STORE*)ctx;
    if (len > 0x7FFFFFFFu) return;
    const unsigned char* p = der;
    if (kind == OS_ROOT_ENTRY_CERT) {
        X509* cert = d2i_X509(NULL, &p, (long)len);
        if (cert) {
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
        }
    } else if (kind == OS_ROOT_ENTRY_CRL) {
        X509_CRL* crl = d2i_X509_CRL(NULL, &p, (long)len);
        if (crl) {
            X509_STORE_add_crl(store, crl);
            X509_CRL_free(crl);
        }
    }
}

void tls_import_root_store(X509_STORE* store) {
    if (!store) return;
    os_root_store_enum(import_entry, store);
    ERR_clear_error();
}

u32 tls_reload_trust_store(void) {
    tls_lock_enter();
    u32 result = 0;
    if (tls_globals.context && tls_globals.store) {
        // A new store, never additions to the one in use: what left the
        // source must leave the trust too. Each TLS object holds its own
        // reference to the store it was made with.
        X509_STORE* store = NULL;
        if (tls_globals.ca_file) {
            store = tls_store_from_locations(tls_globals.ca_file, tls_globals.ca_dir);
            if (!store) result = TARVEX_EINVAL;
        } else if (!tls_globals.ca_dir) {
            store = tls_store_of_root_store();
        }
        if (store) {
            X509_STORE_free(tls_globals.store);
            tls_globals.store = store;
        }
        ERR_clear_error();
    }
    tls_lock_leave();
    return result;
}
