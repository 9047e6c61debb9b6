#if !defined(_WIN32)
#  include "tls_peer_fixture.h"

#  include <arpa/inet.h>
#  include <netinet/in.h>
#  include <sys/socket.h>
#  include <unistd.h>

#  include <gtest/gtest.h>

#  include <sstream>

#  include "cert_factory.h"
#  include "platform/testing.h"
#  include "support/library_state.h"
#  include "tls/tls_context.h"
#  include "tls/tls_session_cache.h"
#  include "tls/tls_state.h"
#  include "tls/tls_verdict.h"

namespace {

struct Issued {
    CertHandle cert;
    std::string pem;
};

Issued issue(const CertProfile& profile, EVP_PKEY* key, const Issued* issuer,
             EVP_PKEY* issuer_key) {
    Issued out;
    out.cert = CertHandle(test_cert_new(profile, key, issuer ? issuer->cert.cert : nullptr,
                                        issuer ? issuer_key : nullptr));
    out.pem = cert_pem(out.cert.cert);
    return out;
}

CertProfile ca_profile(const char* cn, long serial) {
    CertProfile s;
    s.common_names = {cn};
    s.ca = true;
    s.serial = serial;
    return s;
}

CertProfile leaf_profile(const char* san, long serial) {
    CertProfile s;
    s.common_names = {"tarvex test server " + std::to_string(serial)};
    s.san = san;
    s.serial = serial;
    return s;
}

}  // namespace

static TlsPeers* running_peers;

TlsPeers* TlsPeers::get() {
    static bool tried = false;
    if (!tried) {
        tried = true;
        test_library_attach();
        running_peers = new TlsPeers();
        if (!running_peers->start()) stop();
    }
    return running_peers;
}

void TlsPeers::stop() {
    delete running_peers;
    running_peers = nullptr;
}

TlsPeers::~TlsPeers() { child_stop(&server_); }

namespace {
// Stops the server when the test binary is done with it.
struct PeersEnvironment : ::testing::Environment {
    void TearDown() override { TlsPeers::stop(); }
};
const ::testing::Environment* const peers_environment =
    ::testing::AddGlobalTestEnvironment(new PeersEnvironment);
}  // namespace

int TlsPeers::port(const std::string& name) const {
    auto it = ports_.find(name);
    return it == ports_.end() ? 0 : it->second;
}

std::string TlsPeers::file(const std::string& name) const { return dir_.path(name + ".pem"); }

bool TlsPeers::start() {
    KeyHandle ca_key(test_key_new());
    KeyHandle leaf_key(test_key_new());
    EVP_PKEY* ck = ca_key.key;
    EVP_PKEY* lk = leaf_key.key;

    Issued root = issue(ca_profile("tarvex test root", 1), ck, nullptr, nullptr);
    Issued other_root = issue(ca_profile("tarvex other root", 2), ck, nullptr, nullptr);
    Issued unknown_root = issue(ca_profile("tarvex unknown root", 3), ck, nullptr, nullptr);
    Issued inter = issue(ca_profile("tarvex test intermediate", 4), ck, &root, ck);

    const char* local = "DNS:localhost,IP:127.0.0.1";
    Issued good = issue(leaf_profile(local, 10), lk, &inter, ck);
    CertProfile expired_profile = leaf_profile(local, 11);
    expired_profile.valid_from = -86400 * 10;
    expired_profile.valid_to = -86400;
    Issued expired = issue(expired_profile, lk, &root, ck);
    Issued self_signed = issue(leaf_profile(local, 12), lk, nullptr, nullptr);
    Issued stranger = issue(leaf_profile(local, 13), lk, &unknown_root, ck);
    Issued wrong_host = issue(leaf_profile("DNS:other.test", 14), lk, &root, ck);
    // An end-entity certificate of the root, not allowed to sign, used as
    // the issuer of a server certificate for localhost.
    CertProfile not_ca_profile = leaf_profile("DNS:not-a-ca.test", 15);
    Issued not_ca = issue(not_ca_profile, ck, &root, ck);
    Issued forged = issue(leaf_profile(local, 16), lk, &not_ca, ck);

    // Servers with ECDSA keys on the larger NIST curves, under the RSA
    // intermediate.
    KeyHandle p384_key(test_key_new_ec("P-384"));
    KeyHandle p521_key(test_key_new_ec("P-521"));
    Issued ecdsa_p384 = issue(leaf_profile(local, 17), p384_key.key, &inter, ck);
    Issued ecdsa_p521 = issue(leaf_profile(local, 18), p521_key.key, &inter, ck);
    // Keys and signatures below the library's security level.
    KeyHandle small_key(test_key_new_rsa(1024));
    Issued rsa1024 = issue(leaf_profile(local, 19), small_key.key, &inter, ck);
    CertProfile sha1_profile = leaf_profile(local, 20);
    sha1_profile.sha1 = true;
    Issued sha1_signed = issue(sha1_profile, lk, &inter, ck);
    // Certificates without subjectAltName that name "localhost" by their
    // common name only: under the root, and under intermediates whose name
    // constraints exclude the name or permit only another domain.
    CertProfile cn_profile = leaf_profile("", 21);
    cn_profile.common_names = {"localhost"};
    Issued cn_only = issue(cn_profile, lk, &root, ck);
    CertProfile excluding_profile = ca_profile("tarvex excluding intermediate", 22);
    excluding_profile.name_constraints = "critical,excluded;DNS:localhost";
    Issued excluding = issue(excluding_profile, ck, &root, ck);
    CertProfile permitting_profile = ca_profile("tarvex permitting intermediate", 23);
    permitting_profile.name_constraints = "critical,permitted;DNS:example.com";
    Issued permitting = issue(permitting_profile, ck, &root, ck);
    cn_profile.serial = 24;
    Issued cn_excluded = issue(cn_profile, lk, &excluding, ck);
    cn_profile.serial = 25;
    Issued cn_not_permitted = issue(cn_profile, lk, &permitting, ck);

    write_file(file("root"), root.pem);
    write_file(file("other_root"), other_root.pem);
    write_file(file("leaf_key"), key_pem(lk));
    write_file(file("p384_key"), key_pem(p384_key.key));
    write_file(file("p521_key"), key_pem(p521_key.key));
    write_file(file("small_key"), key_pem(small_key.key));
    struct Served {
        const char* name;
        std::string chain;
        const char* ciphers;
        const char* group;  // the one key-exchange group it takes ("" = its defaults)
        const char* key = "leaf_key";
    };
    const Served served[] = {
        {"good", good.pem + inter.pem, "", ""},
        {"expired", expired.pem, "", ""},
        {"self_signed", self_signed.pem, "", ""},
        {"stranger", stranger.pem, "", ""},
        {"wrong_host", wrong_host.pem, "", ""},
        {"forged", forged.pem + not_ca.pem, "", ""},
        {"sha1_only", good.pem + inter.pem, "AES128-SHA", ""},
        // Key exchange by elliptic curve only, on one group each.
        {"x25519_only", good.pem + inter.pem, "ECDHE-RSA-AES128-GCM-SHA256", "X25519"},
        {"p256_only", good.pem + inter.pem, "ECDHE-RSA-AES128-GCM-SHA256", "prime256v1"},
        {"p384_only", good.pem + inter.pem, "ECDHE-RSA-AES128-GCM-SHA256", "secp384r1"},
        {"p521_only", good.pem + inter.pem, "ECDHE-RSA-AES128-GCM-SHA256", "secp521r1"},
        {"ecdsa_p384", ecdsa_p384.pem + inter.pem, "", "", "p384_key"},
        {"ecdsa_p521", ecdsa_p521.pem + inter.pem, "", "", "p521_key"},
        // The server itself takes them at level 0.
        {"rsa1024", rsa1024.pem + inter.pem, "DEFAULT,@SECLEVEL=0", "", "small_key"},
        {"sha1_signed", sha1_signed.pem + inter.pem, "DEFAULT,@SECLEVEL=0", ""},
        {"cn_only", cn_only.pem, "", ""},
        {"cn_excluded", cn_excluded.pem + excluding.pem, "", ""},
        {"cn_not_permitted", cn_not_permitted.pem + permitting.pem, "", ""},
    };
    std::vector<std::string> argv = {"python3",
                                     std::string(TARVEX_SOURCE_DIR) + "/tests/peers/tls_server.py"};
    for (const Served& s : served) {
        write_file(file(s.name), s.chain);
        std::string arg = std::string(s.name) + "=" + file(s.name) + ":" + file(s.key);
        if (*s.ciphers || *s.group) arg += std::string(":") + s.ciphers;
        if (*s.group) arg += std::string(":") + s.group;
        argv.push_back(arg);
    }
    // The system root store, as the library sees it, holds the test root.
    os_root_store_set_source(file("root").c_str());

    if (!child_spawn(argv, true, &server_)) return false;
    std::string line;
    while (child_read_line(&server_, 10000, &line)) {
        if (line == "ready") return ports_.size() == sizeof served / sizeof served[0];
        std::istringstream in(line);
        std::string name;
        int port = 0;
        in >> name >> port;
        ports_[name] = port;
    }
    return false;
}

HandshakeOutcome tls_handshake_with(SSL* ssl, int port, const char* host, const char* domain) {
    HandshakeOutcome out;
    if (!ssl) return out;
    int fd = loopback_connect(port);
    if (fd < 0) {
        tls_free(ssl);
        return out;
    }
    tls_peer peer = {host, domain, nullptr};
    tls_attach_connection(ssl, &peer);
    SSL_set_fd(ssl, fd);
    out.ok = SSL_connect(ssl) == 1;
    out.verify_result = SSL_get_verify_result(ssl);
    out.code = tls_validation_enabled() ? tls_verify_code(out.verify_result) : 0;
    if (out.ok) {
        out.reused = SSL_session_reused(ssl) == 1;
        if (!out.reused) tls_session_save(ssl, host);
    }
    tls_shutdown(ssl);
    tls_free(ssl);
    close(fd);
    return out;
}

HandshakeOutcome tls_handshake(int port, const char* host, const char* domain) {
    return tls_handshake_with(tls_ssl_new_for_host(host, domain), port, host, domain);
}

void tls_settings_reset(void) {
    tls_validation_set(1);
    tls_ca_file_set(nullptr);
    tls_ca_dir_set(nullptr);
    tls_strong_ciphers_set(1);
    tls_session_cache_enable(1);
}
#endif
