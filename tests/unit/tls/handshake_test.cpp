// Handshakes through the library's TLS context against a TLS 1.2 server on
// 127.0.0.1: validation, the verdicts, the chain engine's second opinion,
// the cipher lists and session resumption.
#if !defined(_WIN32)
#  include <gtest/gtest.h>

#  include <openssl/ssl.h>
#  include <unistd.h>

#  include <atomic>
#  include <vector>

#  include "platform/testing.h"
#  include "support/eventually.h"
#  include "support/scratch_dir.h"
#  include "tls/tls_context.h"
#  include "tls/tls_session_cache.h"
#  include "tls/tls_state.h"
#  include "tls/tls_trust_store.h"
#  include "tls_peer_fixture.h"

namespace {

struct Handshake : ::testing::Test {
    TlsPeers* peers = nullptr;
    void SetUp() override {
        peers = TlsPeers::get();
        ASSERT_NE(peers, nullptr) << "the TLS test server did not start";
        os_tick_set_offset(0);
        tls_settings_reset();
    }
    void TearDown() override {
        tls_settings_reset();
        os_tick_set_offset(0);
    }
    int port(const char* name) { return peers->port(name); }
};

TEST_F(Handshake, ChainToTheTrustedRootIsAcceptedByNameAndByAddress) {
    HandshakeOutcome by_name = tls_handshake(port("good"), "localhost");
    EXPECT_TRUE(by_name.ok);
    EXPECT_EQ(by_name.verify_result, 0);
    HandshakeOutcome by_address = tls_handshake(port("good"), "127.0.0.1");
    EXPECT_TRUE(by_address.ok);
}

TEST_F(Handshake, RejectedCertificatesGiveTheirVerdicts) {
    struct Case {
        const char* server;
        unsigned code;
    } cases[] = {
        {"expired", 30010},
        {"self_signed", 30018},
        {"stranger", 30020},
        {"wrong_host", 30050},
        // The issuer is an end-entity certificate that chains to the
        // trusted root: it may not sign, and the chain engine is not asked.
        {"forged", 30024},
    };
    for (const Case& c : cases) {
        HandshakeOutcome out = tls_handshake(port(c.server), "localhost");
        EXPECT_FALSE(out.ok) << c.server;
        EXPECT_EQ(out.code, c.code) << c.server << " verify result " << out.verify_result;
    }
}

TEST_F(Handshake, TheCertificateDomainNameIsCheckedInPlaceOfTheHost) {
    EXPECT_TRUE(tls_handshake(port("wrong_host"), "localhost", "other.test").ok);
    HandshakeOutcome out = tls_handshake(port("good"), "localhost", "other.test");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, 30050u);
}

TEST_F(Handshake, WithoutValidationAnyCertificateIsAccepted) {
    tls_validation_set(0);
    EXPECT_TRUE(tls_handshake(port("self_signed"), "localhost").ok);
    EXPECT_TRUE(tls_handshake(port("wrong_host"), "localhost").ok);
    tls_validation_set(1);
    HandshakeOutcome out = tls_handshake(port("self_signed"), "localhost");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, 30018u);
}

// With a CA file of an unrelated root, the library lacks the server's
// issuer and the chain engine (over the system root store) decides.
TEST_F(Handshake, ChainEngineAcceptsAChainWhoseIssuerIsOnlyMissingLocally) {
    tls_ca_file_set(peers->file("other_root").c_str());
    HandshakeOutcome out = tls_handshake(port("good"), "localhost");
    EXPECT_TRUE(out.ok) << out.verify_result;
    // The host name is still checked after the engine's acceptance.
    out = tls_handshake(port("wrong_host"), "localhost");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, 30050u);
}

TEST_F(Handshake, ChainEngineJudgesTheWholeChainNotTheIssuerAlone) {
    // The library misses the root; the engine finds it, but the chain it
    // builds runs through an issuer that may not sign: the library's error
    // stands.
    tls_ca_file_set(peers->file("other_root").c_str());
    HandshakeOutcome out = tls_handshake(port("forged"), "localhost");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, 30020u);
    // An issuer the engine does not know either.
    out = tls_handshake(port("stranger"), "localhost");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, 30020u);
}

TEST_F(Handshake, CaFileReplacesTheRootStoreAndTheStoreIsReloadable) {
    tls_ca_file_set(peers->file("root").c_str());
    EXPECT_TRUE(tls_handshake(port("good"), "localhost").ok);
    EXPECT_EQ(tls_reload_trust_store(), 0u);
    EXPECT_TRUE(tls_handshake(port("good"), "localhost").ok);
    tls_ca_file_set("/nonexistent/ca.pem");
    EXPECT_EQ(tls_reload_trust_store(), 22u);
    tls_ca_file_set(nullptr);
    EXPECT_EQ(tls_reload_trust_store(), 0u);
    EXPECT_TRUE(tls_handshake(port("good"), "localhost").ok);
}

struct Verifier {
    int port = 0;
    int accepted = 0;
    std::atomic<bool>* done = nullptr;
};

enum { VERIFICATIONS_PER_THREAD = 30 };

u32 verify_repeatedly(void* arg) {
    Verifier* v = (Verifier*)arg;
    for (int i = 0; i < VERIFICATIONS_PER_THREAD; i++) {
        // No cached session: every handshake verifies the chain.
        if (tls_handshake_with(tls_ssl_new(), v->port, "localhost").ok) v->accepted++;
    }
    v->done->store(true);
    return 0;
}

// The trust material is refreshed and replaced (both settings trust the
// test root) for as long as handshakes on other threads are verifying.
TEST_F(Handshake, TrustStoreChangesWhileOtherThreadsVerify) {
    std::vector<Verifier> verifiers(4);
    std::vector<std::atomic<bool>> done(verifiers.size());
    std::vector<os_thread*> threads;
    for (size_t i = 0; i < verifiers.size(); i++) {
        verifiers[i].port = port("good");
        verifiers[i].done = &done[i];
        threads.push_back(os_thread_start(verify_repeatedly, &verifiers[i], 0));
    }
    auto all_done = [&] {
        for (auto& d : done)
            if (!d.load()) return false;
        return true;
    };
    int round = 0;
    eventually(
        [&] {
            if (all_done()) return true;
            EXPECT_EQ(tls_reload_trust_store(), 0u);
            tls_ca_file_set(round++ % 2 ? peers->file("root").c_str() : nullptr);
            return false;
        },
        no_budget);
    for (os_thread* t : threads) os_thread_join(t);
    for (const Verifier& v : verifiers) EXPECT_EQ(v.accepted, VERIFICATIONS_PER_THREAD);
}

TEST_F(Handshake, StrongListRefusesSha1SuitesAndTheFullListTakesThem) {
    HandshakeOutcome out = tls_handshake(port("sha1_only"), "localhost");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, 0u);  // no certificate verdict: no suite in common
    tls_strong_ciphers_set(0);
    EXPECT_TRUE(tls_handshake(port("sha1_only"), "localhost").ok);
}

// The key-exchange groups are the library's own, X25519 first, then the
// NIST curves P-256, P-384 and P-521, whatever the machine's TLS
// configuration lists. In TLS 1.2 the list is also what the client accepts
// for a server's ECDSA certificate, so servers with P-384 and P-521 keys are
// reached too.
TEST_F(Handshake, OffersItsOwnGroupsAndReachesEcdsaServersOfEachCurve) {
    for (const char* server :
         {"x25519_only", "p256_only", "p384_only", "p521_only", "ecdsa_p384", "ecdsa_p521"}) {
        HandshakeOutcome out = tls_handshake(port(server), "localhost");
        EXPECT_TRUE(out.ok) << server << " verify result " << out.verify_result;
        EXPECT_EQ(out.code, 0u) << server;
    }
}

// Keys and signatures below security level 2 are refused, as the context
// holds that level whatever the machine's configuration sets.
TEST_F(Handshake, KeysAndSignaturesBelowTheSecurityLevelAreRefused) {
    for (const char* server : {"rsa1024", "sha1_signed"}) {
        HandshakeOutcome out = tls_handshake(port(server), "localhost");
        EXPECT_FALSE(out.ok) << server;
    }
}

// A certificate without subjectAltName names its host by its common name
// only; under an issuer with name constraints that is not enough, since the
// TLS library holds a common name without a dot to none of them.
TEST_F(Handshake, TheCommonNameStandsForTheHostOnlyWithoutNameConstraints) {
    HandshakeOutcome plain = tls_handshake(port("cn_only"), "localhost");
    EXPECT_TRUE(plain.ok) << plain.verify_result;
    for (const char* server : {"cn_excluded", "cn_not_permitted"}) {
        HandshakeOutcome out = tls_handshake(port(server), "localhost");
        EXPECT_FALSE(out.ok) << server;
        EXPECT_EQ(out.code, 30050u) << server << " verify result " << out.verify_result;
    }
}

// A reload builds the trust anew: a root taken out of the system's root
// store is no longer trusted (the chain engine, which reads the same store,
// refuses it too), one put back is trusted again.
TEST_F(Handshake, AReloadForgetsARootTakenOutOfTheRootStore) {
    ScratchDir dir;
    const std::string bundle = dir.path("bundle.pem");
    const std::string root = read_file(peers->file("root"));
    const std::string other = read_file(peers->file("other_root"));
    write_file(bundle, other + root);
    os_root_store_set_source(bundle.c_str());
    ASSERT_EQ(tls_reload_trust_store(), 0u);
    // Fresh TLS objects: no cached session spares a verification.
    EXPECT_TRUE(tls_handshake_with(tls_ssl_new(), port("good"), "localhost").ok);
    write_file(bundle, other);
    ASSERT_EQ(tls_reload_trust_store(), 0u);
    HandshakeOutcome out = tls_handshake_with(tls_ssl_new(), port("good"), "localhost");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, 30020u) << out.verify_result;
    write_file(bundle, root);
    ASSERT_EQ(tls_reload_trust_store(), 0u);
    EXPECT_TRUE(tls_handshake_with(tls_ssl_new(), port("good"), "localhost").ok);
    os_root_store_set_source(peers->file("root").c_str());
    EXPECT_EQ(tls_reload_trust_store(), 0u);
}

TEST_F(Handshake, FullListNeverOffersUnauthenticatedOrUnencryptedSuites) {
    tls_strong_ciphers_set(0);
    SSL* ssl = tls_ssl_new();
    ASSERT_NE(ssl, nullptr);
    EXPECT_GE(SSL_get_security_level(ssl), 1);
    STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(ssl);
    ASSERT_GT(sk_SSL_CIPHER_num(ciphers), 0);
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); i++) {
        const SSL_CIPHER* c = sk_SSL_CIPHER_value(ciphers, i);
        EXPECT_NE(SSL_CIPHER_get_auth_nid(c), NID_auth_null) << SSL_CIPHER_get_name(c);
        EXPECT_NE(SSL_CIPHER_get_cipher_nid(c), NID_undef) << SSL_CIPHER_get_name(c);
    }
    EXPECT_EQ(SSL_get_min_proto_version(ssl), TLS1_2_VERSION);
    EXPECT_EQ(SSL_get_max_proto_version(ssl), TLS1_2_VERSION);
    tls_free(ssl);
}

TEST_F(Handshake, TheNextConnectionToAHostResumesItsSession) {
    HandshakeOutcome first = tls_handshake(port("good"), "localhost");
    ASSERT_TRUE(first.ok);
    EXPECT_FALSE(first.reused);
    HandshakeOutcome second = tls_handshake(port("good"), "localhost");
    ASSERT_TRUE(second.ok);
    EXPECT_TRUE(second.reused);
    // A resumed handshake stores nothing more.
    tls_lock_enter();
    auto* record = (tls_host_sessions*)hash_table_lookup(tls_globals.cache->table, "localhost");
    EXPECT_EQ(record ? record->count : 0u, 1u);
    tls_lock_leave();
    // Forgetting the host makes the next one a full handshake.
    tls_session_forget("localhost");
    EXPECT_FALSE(tls_handshake(port("good"), "localhost").reused);
}

TEST_F(Handshake, SessionsOlderThanTheLifetimeAreNotResumed) {
    ASSERT_TRUE(tls_handshake(port("good"), "localhost").ok);
    os_tick_set_offset(1200000 + 1000);
    HandshakeOutcome later = tls_handshake(port("good"), "localhost");
    ASSERT_TRUE(later.ok);
    EXPECT_FALSE(later.reused);
}

TEST_F(Handshake, AtMostSixteenFullHandshakesAreKeptPerHost) {
    for (int i = 0; i < 17; i++) {
        // Objects made without the host carry no session: every one of
        // these is a full handshake saved under the host.
        HandshakeOutcome out = tls_handshake_with(tls_ssl_new(), port("good"), "localhost");
        ASSERT_TRUE(out.ok);
        ASSERT_FALSE(out.reused);
    }
    tls_lock_enter();
    auto* record = (tls_host_sessions*)hash_table_lookup(tls_globals.cache->table, "localhost");
    EXPECT_EQ(record ? record->count : 0u, 16u);
    tls_lock_leave();
    EXPECT_TRUE(tls_handshake(port("good"), "localhost").reused);
}

TEST_F(Handshake, SessionsMadeWithoutValidationAreNeverResumedOnceItIsBackOn) {
    tls_validation_set(0);
    ASSERT_TRUE(tls_handshake(port("self_signed"), "localhost").ok);
    ASSERT_TRUE(tls_handshake(port("self_signed"), "localhost").reused);
    tls_validation_set(1);
    HandshakeOutcome out = tls_handshake(port("self_signed"), "localhost");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, 30018u);

    // A TLS object made while validation was off whose handshake ends after
    // it was turned on: its session is not stored.
    tls_validation_set(0);
    SSL* early = tls_ssl_new_for_host("localhost", nullptr);
    tls_validation_set(1);
    ASSERT_TRUE(tls_handshake_with(early, port("self_signed"), "localhost").ok);
    out = tls_handshake(port("self_signed"), "localhost");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, 30018u);
}

TEST_F(Handshake, SessionsVerifiedForAnotherNameAreNotResumed) {
    ASSERT_TRUE(tls_handshake(port("wrong_host"), "localhost", "other.test").ok);
    EXPECT_TRUE(tls_handshake(port("wrong_host"), "localhost", "other.test").reused);
    HandshakeOutcome out = tls_handshake(port("wrong_host"), "localhost");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.code, 30050u);
}

// A connection that ends cleanly is marked shut down in both directions,
// also when its socket is already gone and the close_notify cannot go
// out, so that freeing it keeps its session resumable: the next
// connection to the host resumes it. Before a handshake nothing is marked
// as sent: such a session is never kept.
TEST_F(Handshake, CleanShutdownMarksBothDirections) {
    SSL* fresh = tls_ssl_new_for_host("localhost", nullptr);
    ASSERT_NE(fresh, nullptr);
    tls_shutdown(fresh);
    EXPECT_EQ(SSL_get_shutdown(fresh) & SSL_SENT_SHUTDOWN, 0);
    tls_free(fresh);
    tls_free(nullptr);

    for (int socket_gone = 0; socket_gone < 2; socket_gone++) {
        SCOPED_TRACE(socket_gone ? "socket already closed" : "socket open");
        tls_session_forget("localhost");
        SSL* ssl = tls_ssl_new_for_host("localhost", nullptr);
        ASSERT_NE(ssl, nullptr);
        int fd = loopback_connect(port("good"));
        ASSERT_GE(fd, 0);
        tls_peer peer = {"localhost", nullptr, nullptr};
        tls_attach_connection(ssl, &peer);
        SSL_set_fd(ssl, fd);
        ASSERT_EQ(SSL_connect(ssl), 1);
        ASSERT_EQ(SSL_session_reused(ssl), 0);
        tls_session_save(ssl, "localhost");
        if (socket_gone) close(fd);
        tls_shutdown(ssl);
        EXPECT_EQ(SSL_get_shutdown(ssl), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        tls_free(ssl);
        if (!socket_gone) close(fd);
        EXPECT_TRUE(tls_handshake(port("good"), "localhost").reused);
    }
}

}  // namespace
#endif
