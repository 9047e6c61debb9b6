// The context's trust material: the system's root store imported into the
// TLS library's store, and its reload when a server's issuer was not found.
#ifndef TARVEX_TLS_TLS_TRUST_STORE_H
#define TARVEX_TLS_TLS_TRUST_STORE_H

#include <openssl/x509_vfy.h>

#include "platform/platform.h"

// Adds every certificate and CRL of the system's root store to store
// (nothing for NULL). Entries that do not decode are skipped; entries
// already there stay as they are.
void tls_import_root_store(X509_STORE* store);
// Refreshes the trust material of the living context in place: a set CA
// file is loaded again (22 when refused), without CA paths the root store
// is imported again; with only a CA directory nothing is done. 0 otherwise.
u32 tls_reload_trust_store(void);

#endif
