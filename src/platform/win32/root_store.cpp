// The system's trusted root store on Windows: the certificate store "ROOT"
// of the current user's view of the machine, every certificate and then
// every CRL in enumeration order.
#include "platform/platform.h"
#include "platform/testing.h"
#include "platform/win32/win32.h"
#include <wincrypt.h>

// The root store here is always the system's own.
void os_root_store_set_source(const char* pem_path) { (void)pem_path; }

void os_root_store_get_source(char* out, u32 capacity) {
    if (out && capacity > 0) out[0] = 0;
}

u32 os_root_store_is_default_file(const char* default_file, const char* env_name) {
    (void)default_file;
    (void)env_name;
    return 0;
}

u32 os_root_store_enum(os_root_store_fn fn, void* ctx) {
    HCERTSTORE store = CertOpenSystemStoreA(0, "ROOT");
    if (!store) return (u32)GetLastError();
    if (fn) {
        PCCERT_CONTEXT cert = NULL;
        while ((cert = CertEnumCertificatesInStore(store, cert)) != NULL) {
            if (cert->pbCertEncoded && cert->cbCertEncoded)
                fn(OS_ROOT_ENTRY_CERT, cert->pbCertEncoded, cert->cbCertEncoded, ctx);
        }
        PCCRL_CONTEXT crl = NULL;
        while ((crl = CertEnumCRLsInStore(store, crl)) != NULL) {
            if (crl->pbCrlEncoded && crl->cbCrlEncoded)
                fn(OS_ROOT_ENTRY_CRL, crl->pbCrlEncoded, crl->cbCrlEncoded, ctx);
        }
    }
    CertCloseStore(store, 0);
    return 0;
}
