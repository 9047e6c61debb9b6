// Whether a server certificate names the host a connection expects: its
// subjectAltName entries or, only without that extension, its first common
// name, compared as ASCII without regard to case, with one wildcard allowed
// in the left-most label. A host given as dotted IPv4 text matches an
// iPAddress entry by its bytes, or a name equal to its text, never a
// wildcard.
#ifndef TARVEX_TLS_CERT_HOST_CHECK_H
#define TARVEX_TLS_CERT_HOST_CHECK_H

#include <openssl/x509.h>

#include "platform/platform.h"

enum cert_check_result : u32 {
    MatchFound = 0,            // a certificate name matches the host
    MatchNotFound = 1,         // names were examined, none matches
    NoSANPresent = 2,          // no subjectAltName extension
    MalformedCertificate = 3,  // a name with a NUL inside, or a subjectAltName
                               // extension that is damaged or given twice
    Error = 4,                 // no host or certificate, no usable common name
};

cert_check_result cert_host_check(const char* host, X509* cert);
// The same for a certificate verified with chain (the leaf first, as the
// TLS library built it): a fallback to the common name gives MatchNotFound
// when any certificate of the chain above the leaf carries name
// constraints.
cert_check_result cert_host_check_chain(const char* host, X509* cert, STACK_OF(X509) * chain);
cert_check_result cert_san_check(const char* host, X509* cert);
cert_check_result cert_cn_check(const char* host, X509* cert);
// 1 when one certificate name (exactly, or as a wildcard) covers the host.
int cert_name_match(const char* pattern, const char* host);
int cert_wildcard_match(const char* host, const char* pattern);

#endif
