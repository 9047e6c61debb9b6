// The platform's root store and chain engine, which the TLS context imports
// and asks for its second opinion.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdio.h>
#include <stdlib.h>
#if !defined(_WIN32)
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cert_factory.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "support/library_state.h"
#include "support/scratch_dir.h"
#include "tls/tls_context.h"
#include "tls/tls_state.h"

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
// Whether the root store's bundle is the TLS library's default file: the
// file an environment variable names when it is set, else the default path,
// followed through a link; never a missing or empty path.
TEST_F(RootStore, TellsWhetherItsBundleIsTheDefaultFile) {
    ScratchDir dir;
    const std::string a = dir.path("a.pem"), b = dir.path("b.pem"), link = dir.path("link.pem");
    const std::string none = dir.path("none.pem");
    write_file(a, "a");
    write_file(b, "b");
    ASSERT_EQ(0, symlink(a.c_str(), link.c_str()));
    os_root_store_set_source(a.c_str());
    const char* env = "TARVEX_TEST_DEFAULT_CERT_FILE";
    struct Case {
        const char* default_file;
        const char* env_value;  // nullptr: unset
        u32 expect;
    } cases[] = {
        {a.c_str(), nullptr, 1},   {link.c_str(), nullptr, 1}, {b.c_str(), nullptr, 0},
        {b.c_str(), a.c_str(), 1}, {a.c_str(), b.c_str(), 0},  {none.c_str(), nullptr, 0},
        {"", nullptr, 0},          {nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        if (c.env_value)
            setenv(env, c.env_value, 1);
        else
            unsetenv(env);
        EXPECT_EQ(c.expect, os_root_store_is_default_file(c.default_file, env))
            << (c.default_file ? c.default_file : "(null)") << " env "
            << (c.env_value ? c.env_value : "unset");
    }
    unsetenv(env);
}

// Whether the store finds a certificate of root's subject equal to root.
bool store_has(X509_STORE* store, X509* root) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    if (!ctx || X509_STORE_CTX_init(ctx, store, nullptr, nullptr) != 1) {
        X509_STORE_CTX_free(ctx);
        return false;
    }
    X509_OBJECT* obj =
        X509_STORE_CTX_get_obj_by_subject(ctx, X509_LU_X509, X509_get_subject_name(root));
    bool found = obj && X509_cmp(X509_OBJECT_get0_X509(obj), root) == 0;
    X509_OBJECT_free(obj);
    X509_STORE_CTX_free(ctx);
    return found;
}

// The verification store holds the root store and the TLS library's
// default locations: its default file (once, when it is the root store's
// own bundle) and its hashed folder.
TEST_F(RootStore, VerificationStoreKeepsTheDefaultLocationsBesideTheRootStore) {
    test_library_attach();
    Pki own("own"), other("other"), hashed("hashed");
    ScratchDir dir;
    const std::string own_pem = dir.path("own.pem"), other_pem = dir.path("other.pem");
    write_file(own_pem, cert_pem(own.root.cert));
    write_file(other_pem, cert_pem(other.root.cert));
    ASSERT_EQ(0, mkdir(dir.path("hashed").c_str(), 0700));
    char link_name[32];
    snprintf(link_name, sizeof link_name, "%08lx.0",
             X509_NAME_hash_ex(X509_get_subject_name(hashed.root.cert), nullptr, nullptr, nullptr));
    write_file(dir.path("hashed") + "/" + link_name, cert_pem(hashed.root.cert));
    os_root_store_set_source(own_pem.c_str());
    setenv(X509_get_default_cert_dir_env(), dir.path("hashed").c_str(), 1);
    struct Case {
        std::string default_file;
        bool other_trusted;
    } cases[] = {{own_pem, false}, {other_pem, true}};
    for (const Case& c : cases) {
        setenv(X509_get_default_cert_file_env(), c.default_file.c_str(), 1);
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(nullptr, ctx);
        tls_lock_enter();
        EXPECT_EQ(0u, tls_apply_verification(ctx));
        X509_STORE* store = tls_globals.store;
        EXPECT_TRUE(store_has(store, own.root.cert)) << c.default_file;
        EXPECT_TRUE(store_has(store, hashed.root.cert)) << c.default_file;
        EXPECT_EQ(c.other_trusted, store_has(store, other.root.cert)) << c.default_file;
        tls_lock_leave();
        SSL_CTX_free(ctx);
    }
    unsetenv(X509_get_default_cert_file_env());
    unsetenv(X509_get_default_cert_dir_env());
    tls_cleanup();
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
