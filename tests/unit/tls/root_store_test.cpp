// The platform's root store and chain engine, which the TLS context imports
// and asks for its second opinion.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cert_factory.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "support/scratch_dir.h"

namespace {

struct Entry {
    u32 kind;
    std::string der;
};

void collect(u32 kind, const u8* der, u32 len, void* ctx) {
    ((std::vector<Entry>*)ctx)->push_back({kind, std::string((const char*)der, len)});
}

std::string der_of(X509* cert) {
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    std::string out((const char*)der, (size_t)len);
    OPENSSL_free(der);
    return out;
}

// A CA with its key and what it issued, in memory.
struct Pki {
    KeyHandle key{test_key_new()};
    CertHandle root, inter, leaf, leaf_no_server_auth;
    // The names start with the prefix: two Pki of different prefixes have
    // roots that the store tells apart by name.
    explicit Pki(const std::string& prefix = "store") {
        CertProfile ca;
        ca.common_names = {prefix + " root"};
        ca.ca = true;
        root = CertHandle(test_cert_new(ca, key.key, nullptr, nullptr));
        CertProfile mid = ca;
        mid.common_names = {prefix + " intermediate"};
        mid.serial = 2;
        inter = CertHandle(test_cert_new(mid, key.key, root.cert, key.key));
        CertProfile end;
        end.common_names = {"store leaf"};
        end.san = "DNS:localhost";
        end.serial = 3;
        leaf = CertHandle(test_cert_new(end, key.key, inter.cert, key.key));
        end.server_auth = false;
        end.serial = 4;
        end.common_names = {"store leaf without server auth"};
        // Client authentication only.
        leaf_no_server_auth = CertHandle(test_cert_new(end, key.key, inter.cert, key.key));
        X509_EXTENSION* eku =
            X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage, "clientAuth");
        X509_add_ext(leaf_no_server_auth.cert, eku, -1);
        X509_EXTENSION_free(eku);
        X509_sign(leaf_no_server_auth.cert, key.key, EVP_sha256());
    }
};

u32 verify(const std::vector<X509*>& chain) {
    std::vector<std::string> ders;
    for (X509* c : chain) ders.push_back(der_of(c));
    std::vector<const u8*> ptrs;
    std::vector<u32> lens;
    for (const std::string& d : ders) {
        ptrs.push_back((const u8*)d.data());
        lens.push_back((u32)d.size());
    }
    return os_chain_verify(ptrs.data(), lens.data(), (u32)ptrs.size());
}

// Each test points the root store where it needs it; the bundle that was
// set before (the test root of the TLS peers, for the tests that run after
// these in the same process) is put back afterwards.
class RootSourceKept : public ::testing::Test {
protected:
    void SetUp() override { os_root_store_get_source(saved_, sizeof saved_); }
    void TearDown() override { os_root_store_set_source(saved_[0] ? saved_ : nullptr); }

private:
    char saved_[4096] = {0};
};
class RootStore : public RootSourceKept {};
class ChainEngine : public RootSourceKept {};

#if !defined(_WIN32)
TEST_F(RootStore, CertificatesThenCrlsFromTheBundleSkippingDamagedBlocks) {
    Pki pki;
    ScratchDir dir;
    std::string bundle =
        cert_pem(pki.root.cert) + "-----BEGIN X509 CRL-----\nMIIB\n-----END X509 CRL-----\n" +
        "-----BEGIN CERTIFICATE-----\n!!not base64!!\n-----END CERTIFICATE-----\n" +
        cert_pem(pki.inter.cert);
    // A real CRL of the root, placed first in the file.
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(pki.root.cert));
    ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
    X509_CRL_set1_lastUpdate(crl, now);
    ASN1_TIME_free(now);
    X509_CRL_sign(crl, pki.key.key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_CRL(bio, crl);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    bundle = std::string(data, (size_t)len) + bundle;
    BIO_free(bio);
    write_file(dir.path("bundle.pem"), bundle);

    os_root_store_set_source(dir.path("bundle.pem").c_str());
    std::vector<Entry> seen;
    EXPECT_EQ(os_root_store_enum(collect, &seen), 0u);

    // The block that is no base64 is skipped; a block of base64 that is no
    // CRL is handed out as it is (the importer skips what does not decode).
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].kind, (u32)OS_ROOT_ENTRY_CERT);
    EXPECT_EQ(seen[0].der, der_of(pki.root.cert));
    EXPECT_EQ(seen[1].kind, (u32)OS_ROOT_ENTRY_CERT);
    EXPECT_EQ(seen[1].der, der_of(pki.inter.cert));
    EXPECT_EQ(seen[2].kind, (u32)OS_ROOT_ENTRY_CRL);
    unsigned char* crl_der = nullptr;
    int crl_len = i2d_X509_CRL(crl, &crl_der);
    EXPECT_EQ(seen[2].der, std::string((const char*)crl_der, (size_t)crl_len));
    EXPECT_EQ(seen[3].kind, (u32)OS_ROOT_ENTRY_CRL);
    EXPECT_EQ(seen[3].der, std::string("\x30\x82\x01", 3));
    OPENSSL_free(crl_der);
    X509_CRL_free(crl);
}

TEST_F(RootStore, MissingBundleIsReportedAsNotFound) {
    os_root_store_set_source("/nonexistent/bundle.pem");
    std::vector<Entry> seen;
    EXPECT_EQ(os_root_store_enum(collect, &seen), 2u);
    EXPECT_TRUE(seen.empty());
    // The chain engine trusts nothing then.
    Pki pki;
    EXPECT_NE(verify({pki.leaf.cert, pki.inter.cert}), 0u);
}

TEST_F(ChainEngine, ValidatesTheWholeChainForServerAuthentication) {
    Pki pki;
    ScratchDir dir;
    write_file(dir.path("root.pem"), cert_pem(pki.root.cert));
    os_root_store_set_source(dir.path("root.pem").c_str());
    EXPECT_EQ(verify({pki.leaf.cert, pki.inter.cert}), 0u);
    // Without the intermediate the chain cannot be built.
    EXPECT_NE(verify({pki.leaf.cert}), 0u);
    // A certificate for another purpose.
    EXPECT_NE(verify({pki.leaf_no_server_auth.cert, pki.inter.cert}), 0u);
    // Bytes that are no certificate.
    const u8 junk[] = {0x30, 0x03, 0x02, 0x01};
    const u8* ptrs[] = {junk};
    const u32 lens[] = {sizeof junk};
    EXPECT_NE(os_chain_verify(ptrs, lens, 1), 0u);
    EXPECT_NE(os_chain_verify(nullptr, nullptr, 0), 0u);
}

// The engine keeps what it read of the bundle between checks; a bundle
// rewritten in place (same path, and with two roots of names of the same
// length the same size) must still be judged by its new contents.
TEST_F(ChainEngine, JudgesByTheBundleAsItIsNow) {
    Pki first("alpha"), second("gamma");
    ScratchDir dir;
    std::string bundle = dir.path("roots.pem");
    os_root_store_set_source(bundle.c_str());
    const struct {
        const char* contents;
        bool first_trusted, second_trusted;
    } steps[] = {
        {"first", true, false}, {"second", false, true}, {"both", true, true},
        {"first", true, false}, {"none", false, false},
    };
    for (const auto& step : steps) {
        std::string what = step.contents;
        std::string text = what == "first"    ? cert_pem(first.root.cert)
                           : what == "second" ? cert_pem(second.root.cert)
                           : what == "both" ? cert_pem(second.root.cert) + cert_pem(first.root.cert)
                                            : std::string();
        write_file(bundle, text);
        SCOPED_TRACE(what);
        EXPECT_EQ(verify({first.leaf.cert, first.inter.cert}) == 0, step.first_trusted);
        EXPECT_EQ(verify({second.leaf.cert, second.inter.cert}) == 0, step.second_trusted);
    }
}

// Checks on several threads while the bundle is replaced again and again
// by files with other bytes but the same roots: every check finds the root,
// whichever version of the bundle it reads.
TEST_F(ChainEngine, ChecksOnSeveralThreadsWhileTheBundleIsReplaced) {
    Pki pki, other("other");
    ScratchDir dir;
    std::string bundle = dir.path("roots.pem");
    std::string versions[] = {cert_pem(pki.root.cert) + cert_pem(other.root.cert),
                              cert_pem(other.root.cert) + cert_pem(pki.root.cert)};
    write_file(bundle, versions[0]);
    os_root_store_set_source(bundle.c_str());

    std::atomic<bool> done{false};
    std::atomic<int> rejected{0};
    std::atomic<int> checks{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            while (!done.load()) {
                if (verify({pki.leaf.cert, pki.inter.cert}) != 0) rejected++;
                checks++;
            }
        });
    }
    // Each version is written beside the bundle and moved onto it, so that
    // a reader sees one whole version or the other.
    for (int i = 1; i <= 40; i++) {
        std::string next = dir.path("next.pem");
        write_file(next, versions[i % 2]);
        ASSERT_EQ(rename(next.c_str(), bundle.c_str()), 0);
        int seen = checks.load();
        while (checks.load() < seen + 4) std::this_thread::yield();
    }
    done = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(rejected.load(), 0);
}
#endif

// The system's own store and engine, whatever the system.
TEST_F(RootStore, SystemStoreHoldsCertificatesAndRejectsAnUnknownRoot) {
    os_root_store_set_source(nullptr);
    std::vector<Entry> seen;
    EXPECT_EQ(os_root_store_enum(collect, &seen), 0u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].kind, (u32)OS_ROOT_ENTRY_CERT);
    Pki pki;
    EXPECT_NE(verify({pki.leaf.cert, pki.inter.cert}), 0u);
}

}  // namespace
