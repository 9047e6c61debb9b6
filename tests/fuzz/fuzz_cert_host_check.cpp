// The server host-name check against certificates made from the input.
//
// Byte 0 chooses how the certificate comes about:
// - bits 0 and 1 both clear: a host name (one byte of length, its bytes),
//   then a DER certificate as a server would send it;
// - otherwise the target builds one: the host name, up to two common names,
//   and a subjectAltName that is absent, made of DNS-name, IP-address,
//   e-mail and URI entries taken from the input (some derived from the host
//   name, so that exact and wildcard matches come up), raw bytes, or given
//   twice.
// The result must be the one that a model of the check written here gives
// (subjectAltName entries in order, else the first common name; names with
// a NUL are malformed; case-blind equality; one wildcard in the left-most
// label of a name with two dots or more, never for a numeric host; an
// IPv4 host matches an address entry by its four bytes).
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "fuzz_support.h"
#include "tls/cert_host_check.h"

namespace {

// ---------------------------------------------------------------- the model

char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

bool equal_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

bool numeric(const std::string& host) {
    for (char c : host)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    return true;
}

bool ipv4_of(const std::string& host, u8 out[4]) {
    size_t pos = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (pos >= host.size() || host[pos] != '.') return false;
            pos++;
        }
        size_t start = pos;
        unsigned value = 0;
        while (pos < host.size() && pos - start < 4 && host[pos] >= '0' && host[pos] <= '9')
            value = value * 10 + (unsigned)(host[pos++] - '0');
        size_t digits = pos - start;
        if (digits == 0 || digits > 3 || value > 255) return false;
        out[part] = (u8)value;
    }
    return pos == host.size();
}

bool wildcard_match(const std::string& host, const std::string& pattern) {
    size_t star = pattern.find('*');
    size_t dot = pattern.find('.');
    if (star == std::string::npos || dot == std::string::npos) return false;
    if (pattern.find('.', dot + 1) == std::string::npos) return false;
    if (star > dot) return false;
    if (pattern.size() >= 4 && equal_nocase(pattern.substr(0, 4), "xn--")) return false;
    size_t host_dot = host.find('.');
    if (host_dot == std::string::npos) return false;
    if (!equal_nocase(host.substr(host_dot), pattern.substr(dot))) return false;
    if (host_dot < dot) return false;
    std::string prefix = pattern.substr(0, star);
    std::string suffix = pattern.substr(star + 1, dot - star - 1);
    return equal_nocase(host.substr(0, prefix.size()), prefix) &&
           equal_nocase(host.substr(host_dot - suffix.size(), suffix.size()), suffix);
}

bool name_match(const std::string& pattern, const std::string& host) {
    if (pattern.empty() || host.empty()) return false;
    if (equal_nocase(pattern, host)) return true;
    if (pattern.find('*') != std::string::npos && !numeric(host))
        return wildcard_match(host, pattern);
    return false;
}

std::string bytes_of(const ASN1_STRING* s) {
    return std::string((const char*)ASN1_STRING_get0_data(s), (size_t)ASN1_STRING_length(s));
}

cert_check_result model_check(const std::string& host, X509* cert) {
    // The subjectAltName extensions, read entry by entry.
    int san_count = 0, san_at = -1;
    for (int i = 0; i < X509_get_ext_count(cert); i++) {
        X509_EXTENSION* e = X509_get_ext(cert, i);
        if (OBJ_obj2nid(X509_EXTENSION_get_object(e)) == NID_subject_alt_name) {
            san_count++;
            san_at = i;
        }
    }
    if (san_count > 1) return MalformedCertificate;
    if (san_count == 1) {
        ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(cert, san_at));
        const unsigned char* p = ASN1_STRING_get0_data(value);
        GENERAL_NAMES* names = d2i_GENERAL_NAMES(NULL, &p, ASN1_STRING_length(value));
        if (!names) return MalformedCertificate;
        u8 ip[4];
        bool host_ip = ipv4_of(host, ip);
        cert_check_result r = MatchNotFound;
        for (int i = 0; i < sk_GENERAL_NAME_num(names) && r == MatchNotFound; i++) {
            const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
            if (n->type == GEN_IPADD) {
                std::string addr = bytes_of(n->d.iPAddress);
                if (host_ip && addr.size() == 4 && memcmp(addr.data(), ip, 4) == 0) r = MatchFound;
            } else if (n->type == GEN_DNS) {
                std::string name = bytes_of(n->d.dNSName);
                if (name.find('\0') != std::string::npos)
                    r = MalformedCertificate;
                else if (name_match(name, host))
                    r = MatchFound;
            }
        }
        sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free);
        return r;
    }
    // The first common name.
    X509_NAME* subject = X509_get_subject_name(cert);
    for (int i = 0; subject && i < X509_NAME_entry_count(subject); i++) {
        X509_NAME_ENTRY* e = X509_NAME_get_entry(subject, i);
        if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)) != NID_commonName) continue;
        std::string cn = bytes_of(X509_NAME_ENTRY_get_data(e));
        if (cn.find('\0') != std::string::npos) return MalformedCertificate;
        return name_match(cn, host) ? MatchFound : MatchNotFound;
    }
    return Error;
}

// ---------------------------------------------------------------- certificates from the input

std::string text_from(fuzz_bytes& in, size_t limit) {
    size_t got = 0;
    const u8* p = in.take(in.byte() % limit, &got);
    return std::string((const char*)p, got);
}

// A name derived from the host: the host with some letters' case changed,
// or the host's first label partly replaced by a wildcard.
std::string derived_name(fuzz_bytes& in, const std::string& host, bool wildcard) {
    if (!wildcard) {
        std::string name = host;
        uint8_t flips = in.byte();
        for (size_t i = 0; i < name.size(); i++)
            if ((flips >> (i % 8)) & 1)
                name[i] = (char)(name[i] ^
                                 ((name[i] | 0x20) >= 'a' && (name[i] | 0x20) <= 'z' ? 0x20 : 0));
        return name;
    }
    size_t dot = host.find('.');
    if (dot == std::string::npos) dot = host.size();
    size_t p = dot ? in.byte() % (dot + 1) : 0;
    size_t q = p + (dot - p ? in.byte() % (dot - p + 1) : 0);
    return host.substr(0, p) + "*" + host.substr(q, dot - q) + host.substr(dot);
}

GENERAL_NAME* entry_make(int type, const std::string& bytes) {
    GENERAL_NAME* n = GENERAL_NAME_new();
    ASN1_STRING* s = type == GEN_IPADD ? ASN1_OCTET_STRING_new() : ASN1_IA5STRING_new();
    ASN1_STRING_set(s, bytes.data(), (int)bytes.size());
    GENERAL_NAME_set0_value(n, type, s);
    return n;
}

void san_add(X509* cert, fuzz_bytes& in, const std::string& host) {
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    size_t count = in.byte() % 6;
    for (size_t i = 0; i < count; i++) {
        uint8_t t = in.byte();
        static const int k_types[] = {GEN_DNS, GEN_IPADD, GEN_EMAIL, GEN_URI};
        int type = k_types[t & 3];
        std::string bytes;
        if (type == GEN_DNS && (t & 0xC0))
            bytes = derived_name(in, host, (t & 0x80) != 0);
        else if (type == GEN_IPADD && (t & 0x40)) {
            u8 ip[4];
            bytes = ipv4_of(host, ip) ? std::string((const char*)ip, 4) : text_from(in, 20);
        } else
            bytes = text_from(in, 64);
        sk_GENERAL_NAME_push(names, entry_make(type, bytes));
    }
    X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, X509V3_ADD_APPEND);
    sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free);
}

X509* build(fuzz_bytes& in, uint8_t mode, const std::string& host) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_NAME* subject = X509_get_subject_name(cert);
    size_t cns = (mode >> 2) % 3;
    for (size_t i = 0; i < cns; i++) {
        uint8_t t = in.byte();
        std::string cn = (t & 0xC0) ? derived_name(in, host, (t & 0x80) != 0) : text_from(in, 64);
        X509_NAME_add_entry_by_NID(subject, NID_organizationName, V_ASN1_UTF8STRING,
                                   (const unsigned char*)"o", 1, -1, 0);
        X509_NAME_add_entry_by_NID(subject, NID_commonName, V_ASN1_UTF8STRING,
                                   (const unsigned char*)cn.data(), (int)cn.size(), -1, 0);
    }
    switch ((mode >> 4) & 3) {
    case 0: break;
    case 1: san_add(cert, in, host); break;
    case 2: {
        std::string raw = text_from(in, 256);
        ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(value, (const unsigned char*)raw.data(), (int)raw.size());
        X509_EXTENSION* e = X509_EXTENSION_create_by_NID(NULL, NID_subject_alt_name, 0, value);
        X509_add_ext(cert, e, -1);
        X509_EXTENSION_free(e);
        ASN1_OCTET_STRING_free(value);
        break;
    }
    default:
        san_add(cert, in, host);
        san_add(cert, in, host);
        break;
    }
    return cert;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_bytes in(data, size);
    uint8_t mode = in.byte();
    std::string host = text_from(in, 80);
    size_t nul = host.find('\0');
    if (nul != std::string::npos) host.resize(nul);

    X509* cert = NULL;
    if ((mode & 3) == 0) {
        size_t got = 0;
        const unsigned char* der = in.take(in.left(), &got);
        cert = d2i_X509(NULL, &der, (long)got);
        if (!cert) return 0;
    } else {
        cert = build(in, mode, host);
    }
    cert_check_result got = cert_host_check(host.c_str(), cert);
    cert_check_result expect = model_check(host, cert);
    if (got != expect) {
        fprintf(stderr, "host \"%s\": check %u, model %u\n", host.c_str(), (unsigned)got,
                (unsigned)expect);
        FUZZ_CHECK(got == expect);
    }
    // Without a host there is nothing to match.
    FUZZ_CHECK(cert_host_check(NULL, cert) == Error);
    X509_free(cert);
    return 0;
}
