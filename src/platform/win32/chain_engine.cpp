// The chain engine on Windows: the local machine's chain engine builds the
// server's chain, with the certificates the server sent offered in an
// additional memory store, for the usage server authentication. Unknown or
// offline revocation status and time nesting are not counted as errors.
// The chain parameters with the URL-retrieval time-out and the revocation
// freshness fields.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <string.h>

#include "platform/platform.h"
#include "platform/win32/win32.h"
#include <wincrypt.h>

static const DWORD cert_encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
static const DWORD tolerated_status = CERT_TRUST_IS_NOT_TIME_NESTED |
                                      CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                      CERT_TRUST_IS_OFFLINE_REVOCATION;

u32 os_chain_verify(const u8* const* ders, const u32* lens, u32 count) {
    if (!ders || !lens || count == 0 || !ders[0] || lens[0] == 0) return 1;
    PCCERT_CONTEXT leaf = CertCreateCertificateContext(cert_encoding, ders[0], lens[0]);
    if (!leaf) return 1;

    HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, NULL);
    if (!extra) {
        CertFreeCertificateContext(leaf);
        return 1;
    }
    for (u32 i = 1; i < count; i++) {
        if (!ders[i] || lens[i] == 0) continue;
        CertAddEncodedCertificateToStore(extra, cert_encoding, ders[i], lens[i],
                                         CERT_STORE_ADD_ALWAYS, NULL);
    }

    LPSTR usages[1] = {(LPSTR)szOID_PKIX_KP_SERVER_AUTH};
    CERT_CHAIN_PARA para;
    memset(&para, 0, sizeof para);
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    para.dwUrlRetrievalTimeout = 20000;

    u32 result = 1;
    PCCERT_CHAIN_CONTEXT chain = NULL;
    if (CertGetCertificateChain(HCCE_LOCAL_MACHINE, leaf, NULL, extra, &para,
                                CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT, NULL, &chain) &&
        chain) {
        DWORD status = chain->TrustStatus.dwErrorStatus & ~tolerated_status;
        if (status == 0) result = 0;
        CertFreeCertificateChain(chain);
    }
    CertCloseStore(extra, 0);
    CertFreeCertificateContext(leaf);
    return result;
}
