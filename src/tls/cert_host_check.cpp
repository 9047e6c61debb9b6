// The server host-name check.
#include "tls/cert_host_check.h"

#include <string.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "foundation/ascii_case.h"

// A host made of digits and dots only is an address, not a name: no
// wildcard ever stands for a part of it.
static int host_is_numeric(const char* host) {
    for (const char* p = host; *p; p++)
        if (!(*p == '.' || (*p >= '0' && *p <= '9'))) return 0;
    return 1;
}

// Strict dotted IPv4 text: four decimal parts of 1 to 3 digits, each at
// most 255. 1 with the four bytes, else 0.
static int host_ipv4_parse(const char* host, u8 out[4]) {
    const char* p = host;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (*p != '.') return 0;
            p++;
        }
        u32 value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 4) {
            value = value * 10 + (u32)(*p - '0');
            p++;
            digits++;
        }
        if (digits == 0 || digits > 3 || value > 255) return 0;
        out[part] = (u8)value;
    }
    return *p == 0;
}

int cert_wildcard_match(const char* host, const char* pattern) {
    const char* star = strchr(pattern, '*');
    if (!star) return 0;
    const char* dot = strchr(pattern, '.');
    if (!dot) return 0;
    if (!strchr(dot + 1, '.')) return 0;
    if (star > dot) return 0;
    if (ascii_nequal_nocase(pattern, "xn--", 4)) return 0;
    const char* host_dot = strchr(host, '.');
    if (!host_dot) return 0;
    if (!ascii_equal_nocase(host_dot, dot)) return 0;
    size_t host_label = (size_t)(host_dot - host);
    size_t pattern_label = (size_t)(dot - pattern);
    if (host_label < pattern_label) return 0;
    size_t prefix = (size_t)(star - pattern);
    size_t suffix = (size_t)(dot - star - 1);
    if (!ascii_nequal_nocase(host, pattern, prefix)) return 0;
    if (!ascii_nequal_nocase(host_dot - suffix, star + 1, suffix)) return 0;
    return 1;
}

int cert_name_match(const char* pattern, const char* host) {
    if (!pattern || !host || !*pattern || !*host) return 0;
    if (ascii_equal_nocase(host, pattern)) return 1;
    if (strchr(pattern, '*') && !host_is_numeric(host)) return cert_wildcard_match(host, pattern);
    // A name is never taken as a match for the hosts below it.
    return 0;
}

// The bytes of an ASN.1 string as text: NULL when a NUL comes before its
// recorded end.
static const char* asn1_text(const ASN1_STRING* s) {
    if (!s) return NULL;
    const unsigned char* data = ASN1_STRING_get0_data(s);
    int len = ASN1_STRING_length(s);
    if (!data || len < 0 || memchr(data, 0, (size_t)len) != NULL) return NULL;
    return (const char*)data;
}

cert_check_result cert_san_check(const char* host, X509* cert) {
    int crit = 0;
    // A damaged extension leaves errors behind; they are no concern of the
    // handshake this check may run in.
    ERR_set_mark();
    GENERAL_NAMES* names =
        (GENERAL_NAMES*)X509_get_ext_d2i(cert, NID_subject_alt_name, &crit, NULL);
    ERR_pop_to_mark();
    if (!names) return crit == -1 ? NoSANPresent : MalformedCertificate;
    u8 ip[4];
    int host_is_ip = host_ipv4_parse(host, ip);
    cert_check_result result = MatchNotFound;
    int n = sk_GENERAL_NAME_num(names);
    for (int i = 0; i < n; i++) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (!name) continue;
        if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* addr = name->d.iPAddress;
            if (host_is_ip && addr && ASN1_STRING_length(addr) == 4 &&
                memcmp(ASN1_STRING_get0_data(addr), ip, 4) == 0) {
                result = MatchFound;
                break;
            }
            continue;
        }
        if (name->type != GEN_DNS) continue;
        const char* text = asn1_text(name->d.dNSName);
        if (!text) {
            result = MalformedCertificate;
            break;
        }
        if (cert_name_match(text, host)) {
            result = MatchFound;
            break;
        }
    }
    sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free);
    return result;
}

cert_check_result cert_cn_check(const char* host, X509* cert) {
    X509_NAME* subject = X509_get_subject_name(cert);
    if (!subject) return Error;
    int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) return Error;
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
    ASN1_STRING* data = entry ? X509_NAME_ENTRY_get_data(entry) : NULL;
    if (!data) return Error;
    const char* text = asn1_text(data);
    if (!text) return MalformedCertificate;
    return cert_name_match(text, host) ? MatchFound : MatchNotFound;
}

cert_check_result cert_host_check(const char* host, X509* cert) {
    if (!host || !cert) return Error;
    cert_check_result r = cert_san_check(host, cert);
    return r == NoSANPresent ? cert_cn_check(host, cert) : r;
}

// 1 when a certificate of the chain other than the leaf carries a
// nameConstraints extension (or one that does not decode).
static int chain_has_name_constraints(STACK_OF(X509) * chain, X509* leaf) {
    int n = chain ? sk_X509_num(chain) : 0;
    for (int i = 0; i < n; i++) {
        X509* c = sk_X509_value(chain, i);
        if (!c || c == leaf) continue;
        if (X509_get_ext_by_NID(c, NID_name_constraints, -1) >= 0) return 1;
    }
    return 0;
}

cert_check_result cert_host_check_chain(const char* host, X509* cert, STACK_OF(X509) * chain) {
    if (!host || !cert) return Error;
    cert_check_result r = cert_san_check(host, cert);
    if (r != NoSANPresent) return r;
    // The TLS library holds a common name to the issuers' name constraints
    // only when it looks like a domain name (it has a dot); the host check
    // cannot tell what a constraint meant for a name without one, so under
    // constrained issuers no common name stands for the host.
    if (chain_has_name_constraints(chain, cert)) return MatchNotFound;
    return cert_cn_check(host, cert);
}
