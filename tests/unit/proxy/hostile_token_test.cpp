// Proxy tokens that a security package cannot take safely (NTLM challenges
// with an empty target name, fields past the end, SPNEGO answers that
// carry such a challenge or lengths past their end), kept as files in
// fixtures/: none of them may reach a package. They are run against the
// scripted packages, which see every token handed on, and, on Linux,
// against the real mechanisms (gss-ntlmssp directly and inside SPNEGO),
// where the empty target name ended the process.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "proxy/proxy_auth.h"
#include "support/proxy_tokens.h"
#include "support/scratch_dir.h"
#include "support/scripted_package.h"
#include "tarvex.h"

namespace {

struct Token {
    const char* file;
    const char* scheme;  // the scheme whose 407 carries it
    bool safe;           // a well-formed challenge, handed on
};

const Token k_tokens[] = {
    {"ntlm_good_challenge.bin", "NTLM", true},
    {"ntlm_empty_target_name.bin", "NTLM", false},
    {"ntlm_target_name_past_end.bin", "NTLM", false},
    {"ntlm_target_name_offset_past_end.bin", "NTLM", false},
    {"ntlm_target_info_past_end.bin", "NTLM", false},
    {"ntlm_allocated_length_past_end.bin", "NTLM", false},
    {"ntlm_too_short.bin", "NTLM", false},
    {"ntlm_wrong_type.bin", "NTLM", false},
    {"ntlm_wrong_signature.bin", "NTLM", false},
    {"negotiate_good_challenge.bin", "Negotiate", true},
    {"negotiate_empty_target_name.bin", "Negotiate", false},
    {"negotiate_unnamed_mech_empty_target_name.bin", "Negotiate", false},
    {"negotiate_raw_empty_target_name.bin", "Negotiate", false},
    {"negotiate_length_past_end.bin", "Negotiate", false},
};

// One connection's handshake up to the proxy's token: a first 407 that
// offers the scheme alone, then the 407 with the token. The result of the
// second step and whether it sent a line.
struct Outcome {
    u32 first = 0, second = 0;
    bool first_line = false, second_line = false;
};

Outcome run_handshake(const Token& t, const char* user, const char* password) {
    u32 scheme = 0;
    refbuf* line = nullptr;
    os_lock* lock = os_lock_create();
    proxy_auth_binding b{"127.0.0.1:3128", user, password, &scheme, &line, lock, nullptr};
    proxy_auth* auth = proxy_auth_new(&b);
    Outcome o;
    refbuf* header = nullptr;
    Challenges first({t.scheme});
    o.first = proxy_auth_on_407(auth, &first.head, &header);
    o.first_line = header != nullptr;
    if (header) refbuf_unref(header);
    header = nullptr;
    Challenges second({std::string(t.scheme) + " " + b64(proxy_token_file(t.file))});
    o.second = proxy_auth_on_407(auth, &second.head, &header);
    o.second_line = header != nullptr;
    if (header) refbuf_unref(header);
    proxy_auth_free(auth);
    if (line) refbuf_unref(line);
    os_lock_destroy(lock);
    return o;
}

TEST(HostileProxyTokens, NoneReachesAPackage) {
    for (const Token& t : k_tokens) {
        SCOPED_TRACE(t.file);
        std::string bytes = proxy_token_file(t.file);
        ASSERT_FALSE(bytes.empty());
        ScriptedPackages script;
        script.answers = {{OS_SEC_I_CONTINUE_NEEDED, "first"}, {OS_SEC_E_OK, "answer"}};
        scripted_packages_install(&script);
        Outcome o = run_handshake(t, "DOM\\user", "pw");
        scripted_packages_install(nullptr);
        EXPECT_EQ(o.first, 0u);
        if (t.safe) {
            EXPECT_EQ(o.second, 0u);
            EXPECT_EQ(script.inputs, (std::vector<std::string>{"", bytes}));
        } else {
            EXPECT_EQ(o.second, (u32)TARVEX_E407);
            EXPECT_FALSE(o.second_line);
            EXPECT_EQ(script.inputs, (std::vector<std::string>{""}));
        }
        EXPECT_EQ(script.open_contexts, 0);
        EXPECT_EQ(script.open_credentials, 0);
    }
}

#if !defined(_WIN32)
// The same tokens through GSSAPI: gss-ntlmssp for "NTLM", and SPNEGO, which
// picks NTLM when Kerberos has no credentials (the realm's KDC refuses at
// once), for "Negotiate".
TEST(HostileProxyTokens, TheRealMechanismsNeverSeeThem) {
    ScratchDir dir;
    write_file(dir.path("krb5.conf"),
               "[libdefaults]\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
               "[realms]\n TESTDOM = {\n  kdc = 127.0.0.1:1\n }\n");
    setenv("KRB5_CONFIG", dir.path("krb5.conf").c_str(), 1);
    for (const Token& t : k_tokens) {
        SCOPED_TRACE(t.file);
        Outcome o = run_handshake(t, "TESTDOM\\bob", "bob-pw");
        ASSERT_EQ(o.first, 0u);
        ASSERT_TRUE(o.first_line) << "no first token from the mechanism";
        if (t.safe) {
            // The good NTLM challenge was made for a type 1 of this shape;
            // inside SPNEGO the mechanism may refuse it for its flags, but
            // the token still went through.
            if (strcmp(t.scheme, "NTLM") == 0) {
                EXPECT_EQ(o.second, 0u);
                EXPECT_TRUE(o.second_line);
            }
        } else {
            EXPECT_EQ(o.second, (u32)TARVEX_E407);
            EXPECT_FALSE(o.second_line);
        }
    }
    unsetenv("KRB5_CONFIG");
}
#endif

}  // namespace
