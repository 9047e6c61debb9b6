#include "cert_factory.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

EVP_PKEY* test_key_new(void) { return EVP_RSA_gen(2048); }

EVP_PKEY* test_key_new_rsa(unsigned bits) { return EVP_RSA_gen(bits); }

EVP_PKEY* test_key_new_ec(const char* curve) { return EVP_EC_gen(curve); }

static void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

X509* test_cert_new(const CertProfile& profile, EVP_PKEY* subject_key, X509* issuer,
                    EVP_PKEY* issuer_key) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), profile.serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), profile.valid_from);
    X509_gmtime_adj(X509_getm_notAfter(cert), profile.valid_to);
    X509_set_pubkey(cert, subject_key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, (const unsigned char*)"tarvex tests", -1,
                               -1, 0);
    for (const std::string& cn : profile.common_names)
        X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_ASC,
                                   (const unsigned char*)cn.c_str(), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    if (profile.ca) {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    } else {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        if (profile.server_auth) add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
    }
    if (!profile.san.empty()) add_ext(cert, signer, NID_subject_alt_name, profile.san.c_str());
    if (!profile.name_constraints.empty())
        add_ext(cert, signer, NID_name_constraints, profile.name_constraints.c_str());
    X509_sign(cert, issuer ? issuer_key : subject_key, profile.sha1 ? EVP_sha1() : EVP_sha256());
    return cert;
}

std::string cert_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, (size_t)len);
    BIO_free(bio);
    return out;
}

std::string key_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, (size_t)len);
    BIO_free(bio);
    return out;
}
