// The server host-name check against certificates built in memory.
#include <gtest/gtest.h>

#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "cert_factory.h"
#include "tls/cert_host_check.h"

namespace {

// The key is made on the first call and kept by the static handle until the process ends, so every
// certificate in these tests carries the same key and callers must not free the returned pointer.
EVP_PKEY* shared_key() {
    static KeyHandle key(test_key_new());
    return key.key;
}

// The order of cns matters: the check looks at the first common name only, so {"other.test",
// "a.b.c"} and its reverse give different verdicts for a.b.c.
CertHandle make(const std::string& san, std::vector<std::string> cns) {
    CertProfile profile;
    profile.san = san;
    profile.common_names = std::move(cns);
    return CertHandle(test_cert_new(profile, shared_key(), nullptr, nullptr));
}

struct HostCase {
    const char* host;
    const char* san;  // "" = no subjectAltName
    std::vector<std::string> cns;
    cert_check_result expected;
};

// Turns a verdict into text so that a failed comparison prints names instead of numbers; "?" is
// reached only by a value outside the five listed.
const char* result_name(cert_check_result r) {
    switch (r) {
    case MatchFound: return "MatchFound";
    case MatchNotFound: return "MatchNotFound";
    case NoSANPresent: return "NoSANPresent";
    case MalformedCertificate: return "MalformedCertificate";
    case Error: return "Error";
    }
    return "?";
}

// In a left-most label only the first star is a wildcard and a later one is an ordinary character:
// *x*.b.c takes zx*.b.c, with z for the first star, but not zxy.b.c, since y is not a star. The
// wildcard must also stand for something, so ab*.b.c takes abz.b.c and refuses ab.b.c.
TEST(CertHostCheck, NamesWildcardsAndAddresses) {
    const std::vector<HostCase> cases = {
        // Wildcards: one label, at least one character, left-most label only.
        {"a.b.c", "DNS:*.b.c", {}, MatchFound},
        {"a.b.c", "DNS:*.B.C", {}, MatchFound},
        {"A.B.C", "DNS:*.b.c", {}, MatchFound},
        {"x.a.b.c", "DNS:*.b.c", {}, MatchNotFound},
        {"a.c", "DNS:*.c", {}, MatchNotFound},
        {"ab.b.c", "DNS:ab*.b.c", {}, MatchNotFound},
        {"abz.b.c", "DNS:ab*.b.c", {}, MatchFound},
        {"zab.b.c", "DNS:*ab.b.c", {}, MatchFound},
        {"a.x.c", "DNS:a.*.c", {}, MatchNotFound},
        {"zx*.b.c", "DNS:*x*.b.c", {}, MatchFound},
        {"zxy.b.c", "DNS:*x*.b.c", {}, MatchNotFound},
        // Internationalised labels never hold a wildcard, but match exactly.
        {"xn--a.b.c", "DNS:xn--*.b.c", {}, MatchNotFound},
        {"XN--a.b.c", "DNS:xN--*.b.c", {}, MatchNotFound},
        {"xn--*.b.c", "DNS:xn--*.b.c", {}, MatchFound},
        // A name does not cover the hosts below it.
        {"x.a.b.c", "DNS:b.c", {}, MatchNotFound},
        {"a.b.c", "DNS:b.c", {}, MatchNotFound},
        // Entries in order; the first match wins.
        {"two.test", "DNS:one.test,DNS:two.test", {}, MatchFound},
        // With the extension present the common name is never consulted.
        {"a.b.c", "IP:127.0.0.1", {"a.b.c"}, MatchNotFound},
        {"a.b.c", "email:a@b.c", {"a.b.c"}, MatchNotFound},
        // Without it, only the first common name counts.
        {"a.b.c", "", {"a.b.c", "other.test"}, MatchFound},
        {"a.b.c", "", {"other.test", "a.b.c"}, MatchNotFound},
        {"a.b.c", "", {"*.b.c"}, MatchFound},
        {"a.b.c", "", {}, Error},
        {"", "DNS:a.b.c", {}, MatchNotFound},
        // Dotted IPv4 hosts: the address entry by its bytes, or an exact text.
        {"127.0.0.1", "IP:127.0.0.1", {}, MatchFound},
        {"127.0.0.1", "IP:127.0.0.2", {}, MatchNotFound},
        {"127.0.0.1", "IP:::1", {}, MatchNotFound},
        {"127.0.0.1", "DNS:127.0.0.1", {}, MatchFound},
        {"127.0.0.1", "DNS:*.0.0.1", {}, MatchNotFound},
        {"10.0.0.1", "DNS:*.0.0.1", {}, MatchNotFound},
        {"127.0.0.1", "", {"127.0.0.1"}, MatchFound},
        {"127.0.0.1", "", {"*.0.0.1"}, MatchNotFound},
        {"localhost", "IP:127.0.0.1", {"localhost"}, MatchNotFound},
        {"127.0.0.1.evil.test", "IP:127.0.0.1", {}, MatchNotFound},
    };
    // Each row gets its own certificate; one that cannot be built ends the test here, before its
    // null pointer could pass for a verdict of Error.
    for (const HostCase& c : cases) {
        CertHandle cert = make(c.san, c.cns);
        ASSERT_NE(cert.cert, nullptr) << c.san;
        EXPECT_STREQ(result_name(cert_host_check(c.host, cert.cert)), result_name(c.expected))
            << "host '" << c.host << "' san '" << c.san << "'";
    }
}

TEST(CertHostCheck, MissingArgumentsAreErrors) {
    CertHandle cert = make("DNS:a.b.c", {});
    EXPECT_EQ(cert_host_check(nullptr, cert.cert), Error);
    EXPECT_EQ(cert_host_check("a.b.c", nullptr), Error);
}

// A subjectAltName made of the given DNS names, given as raw bytes.
void add_raw_dns_names(X509* cert, const std::vector<std::string>& names, int flags) {
    GENERAL_NAMES* gens = sk_GENERAL_NAME_new_null();
    for (const std::string& n : names) {
        GENERAL_NAME* gen = GENERAL_NAME_new();
        ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
        // The explicit length keeps any NUL inside the name, which a C string would cut short.
        ASN1_STRING_set(ia5, n.data(), (int)n.size());
        // Ownership moves inwards: gen takes ia5 here, the stack takes gen on the push, and the
        // single pop_free below releases them all.
        GENERAL_NAME_set0_value(gen, GEN_DNS, ia5);
        sk_GENERAL_NAME_push(gens, gen);
    }
    // The extension is encoded from the stack and does not take it over, so the stack is still
    // freed here.
    X509_add1_ext_i2d(cert, NID_subject_alt_name, gens, 0, flags);
    sk_GENERAL_NAME_pop_free(gens, GENERAL_NAME_free);
}

TEST(CertHostCheck, NameWithNulIsMalformedEvenBeforeAMatch) {
    CertHandle cert = make("", {"a.b.c"});
    // The length 16 is 5 for a.b.c, 1 for the NUL and 10 for .evil.test. The second entry and the
    // common name would both match, so skipping the bad entry would show as MatchFound.
    add_raw_dns_names(cert.cert, {std::string("a.b.c\0.evil.test", 16), "a.b.c"},
                      X509V3_ADD_DEFAULT);
    EXPECT_EQ(cert_host_check("a.b.c", cert.cert), MalformedCertificate);

    // Made without a common name, so that the entry added next is the first one, the only one the
    // check reads.
    CertHandle cn_cert = make("", {});
    // Length 7 covers a.b.c, the NUL and the x; passing -1 would stop at the NUL and leave a plain
    // matching name.
    X509_NAME_add_entry_by_NID(X509_get_subject_name(cn_cert.cert), NID_commonName, MBSTRING_ASC,
                               (const unsigned char*)"a.b.c\0x", 7, -1, 0);
    EXPECT_EQ(cert_host_check("a.b.c", cn_cert.cert), MalformedCertificate);
}

TEST(CertHostCheck, DamagedOrRepeatedAltNamesNeverFallBackToTheCommonName) {
    // Two subjectAltName extensions, each of which would match.
    CertHandle twice = make("", {"a.b.c"});
    add_raw_dns_names(twice.cert, {"a.b.c"}, X509V3_ADD_DEFAULT);
    // The append flag is needed because the default one refuses an extension that is already
    // present, which would leave a single, matching subjectAltName.
    add_raw_dns_names(twice.cert, {"a.b.c"}, X509V3_ADD_APPEND);
    EXPECT_EQ(cert_host_check("a.b.c", twice.cert), MalformedCertificate);

    // An extension whose contents do not decode.
    CertHandle damaged = make("", {"a.b.c"});
    const unsigned char junk[] = {0x30, 0x09, 0x82, 0x05, 'a', '.', 'b'};
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(data, junk, sizeof junk);
    // The octets go in as they are, with no encoder to reject them. The extension copies data and
    // the certificate copies the extension, so both are freed below.
    X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, NID_subject_alt_name, 0, data);
    ASSERT_NE(ext, nullptr);
    X509_add_ext(damaged.cert, ext, -1);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(data);
    EXPECT_EQ(cert_host_check("a.b.c", damaged.cert), MalformedCertificate);
}

}  // namespace
