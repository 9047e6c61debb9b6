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
// Rebuilds the trust material of the living context in a new store that
// replaces the one in use: from a set CA file (with the CA directory; 22
// when refused, and the store in use stays), or without CA paths from the
// root store; with only a CA directory nothing is done. 0 otherwise. A
// certificate taken out of its source is no longer trusted afterwards;
// handshakes under way keep the store they started with.
u32 tls_reload_trust_store(void);

#endif
