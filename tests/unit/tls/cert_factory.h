// Certificates for the TLS tests, made in memory with the TLS library:
// RSA 2048 keys (or the keys a test asks for), SHA-256 signatures, the
// extensions a test asks for.
#ifndef TARVEX_TEST_TLS_CERT_FACTORY_H
#define TARVEX_TEST_TLS_CERT_FACTORY_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

// Owning handles, freed with the TLS library's own functions.
struct KeyHandle {
    EVP_PKEY* key = nullptr;
    KeyHandle() = default;
    explicit KeyHandle(EVP_PKEY* k) : key(k) {}
    ~KeyHandle() { EVP_PKEY_free(key); }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
};

struct CertHandle {
    X509* cert = nullptr;
    CertHandle() = default;
    explicit CertHandle(X509* c) : cert(c) {}
    ~CertHandle() { X509_free(cert); }
    CertHandle(CertHandle&& o) noexcept : cert(o.cert) { o.cert = nullptr; }
    CertHandle& operator=(CertHandle&& o) noexcept {
        if (this != &o) {
            X509_free(cert);
            cert = o.cert;
            o.cert = nullptr;
        }
        return *this;
    }
    CertHandle(const CertHandle&) = delete;
    CertHandle& operator=(const CertHandle&) = delete;
};

struct CertProfile {
    std::vector<std::string> common_names;  // subject CN entries, in order
    std::string san;                        // "DNS:a,IP:127.0.0.1" as the config text; "" = none
    bool ca = false;                        // basicConstraints CA:TRUE (and keyCertSign)
    bool server_auth = true;                // extendedKeyUsage serverAuth (end entities)
    long valid_from = -3600;                // seconds from now
    long valid_to = 86400 * 30;
    long serial = 1;
    std::string name_constraints;  // "critical,permitted;DNS:a.test" as the config text; "" = none
    bool sha1 = false;             // signed with SHA-1 in place of SHA-256
};

// A new RSA 2048 key.
EVP_PKEY* test_key_new(void);
// A new RSA key of the given size.
EVP_PKEY* test_key_new_rsa(unsigned bits);
// A new EC key on the named curve ("P-384").
EVP_PKEY* test_key_new_ec(const char* curve);
// A certificate for subject_key, signed by issuer (NULL: self-signed).
X509* test_cert_new(const CertProfile& profile, EVP_PKEY* subject_key, X509* issuer,
                    EVP_PKEY* issuer_key);
std::string cert_pem(X509* cert);
std::string key_pem(EVP_PKEY* key);

#endif
