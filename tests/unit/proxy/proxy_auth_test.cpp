// The proxy authentication state machine, driven through its four calls as
// a connection drives it, against a scripted proxy (the 407 values of each
// exchange) and scripted security packages.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "proxy/basic_auth.h"
#include "proxy/proxy_auth.h"
#include "proxy/proxy_credentials.h"
#include "support/proxy_tokens.h"
#include "support/scripted_package.h"
#include "tarvex.h"

namespace {

// A challenge (type 2) as gss-ntlmssp's acceptor sends it: the NTLM
// package is handed only challenges of this shape.
std::string ntlm_challenge() { return proxy_token_file("ntlm_good_challenge.bin"); }

// A configuration's proxy record as proxy authentication sees it.
struct Record {
    std::string proxy = "proxy.test:3128";
    const char* user = nullptr;
    const char* password = nullptr;
    u32 scheme = 0;
    refbuf* line = nullptr;
    os_lock* lock = os_lock_create();
    ~Record() {
        if (line) refbuf_unref(line);
        os_lock_destroy(lock);
    }
    proxy_auth_binding binding() {
        return proxy_auth_binding{proxy.c_str(), user, password, &scheme, &line, lock, nullptr};
    }
    std::string cached() const {
        return line ? std::string((const char*)line->data, line->len) : "";
    }
};

std::string line_of(refbuf* header) {
    if (!header) return "";
    std::string s((const char*)header->data, header->len);
    refbuf_unref(header);
    return s;
}

std::string expected_line(const std::string& scheme, const std::string& payload) {
    if (scheme.empty()) return "";
    return "Proxy-Authorization: " + scheme + " " + b64(payload) + "\r\n";
}

// One call of the connection: a 407 with values, a request written without
// a pending 407, a reconnect, or a new connection through the same record.
struct Call {
    enum Kind { ANSWER_407, PREEMPTIVE, RECONNECT, NEW_CONNECTION } kind;
    std::vector<std::string> values;
    u32 result;
    std::string scheme;   // the scheme of the line sent, "" for no line
    std::string payload;  // what its Base64 holds
};

Call on_407(std::vector<std::string> v, u32 rc, std::string s = "", std::string p = "") {
    return Call{Call::ANSWER_407, std::move(v), rc, std::move(s), std::move(p)};
}
Call preemptive(u32 rc, std::string s = "", std::string p = "") {
    return Call{Call::PREEMPTIVE, {}, rc, std::move(s), std::move(p)};
}
Call reconnect() { return Call{Call::RECONNECT, {}, 0, "", ""}; }
Call new_connection() { return Call{Call::NEW_CONNECTION, {}, 0, "", ""}; }

struct Case {
    const char* name;
    const char* user;
    const char* password;
    std::vector<ScriptedAnswer> answers;
    std::vector<std::string> no_credentials;
    std::vector<Call> calls;
    u32 final_state;
    u32 remembered;  // the record's scheme afterwards
    bool cached;     // whether the record holds a line afterwards
    bool kerberos_missing = false;
};

const u32 OK = 0, E407 = TARVEX_E407, CONT = OS_SEC_I_CONTINUE_NEEDED;

// clang-format off
std::vector<Case> cases() {
    return {
        {"basic accepted, then sent first by this and every new connection", "user", "pass", {}, {},
         {preemptive(OK), on_407({"Basic realm=\"squid\""}, OK, "Basic", "user:pass"),
          preemptive(OK, "Basic", "user:pass"), new_connection(), preemptive(OK, "Basic", "user:pass")},
         PROXY_AUTH_NONE, PROXY_AUTH_BASIC, true},
        {"basic refused: one retry, then 20031, and the line and scheme are dropped", "user", "wrong", {}, {},
         {preemptive(OK), on_407({"Basic realm=x"}, OK, "Basic", "user:wrong"), on_407({"Basic realm=x"}, E407),
          on_407({"Basic realm=x"}, E407), preemptive(E407)},
         PROXY_AUTH_FAILED, 0, false},
        {"a refused cached line is dropped by the connection that sent it", "user", "pass", {}, {},
         {on_407({"Basic realm=x"}, OK, "Basic", "user:pass"), new_connection(),
          preemptive(OK, "Basic", "user:pass"), on_407({"Basic realm=x"}, OK, "Basic", "user:pass"),
          on_407({"Basic realm=x"}, E407)},
         PROXY_AUTH_FAILED, 0, false},
        {"no credentials: the request goes again without a line, then 20031", nullptr, nullptr, {}, {},
         {on_407({"Basic realm=x"}, OK), on_407({"Basic realm=x"}, E407)}, PROXY_AUTH_FAILED, 0, false},
        {"a password without a user builds no Basic line", nullptr, "pass", {}, {},
         {on_407({"Basic realm=x"}, E407)}, PROXY_AUTH_FAILED, 0, false},
        {"a user with no password encodes the user and a colon", "user", nullptr, {}, {},
         {on_407({"Basic realm=x"}, OK, "Basic", "user:")}, PROXY_AUTH_ACCEPTED, PROXY_AUTH_BASIC, true},
        {"Digest only ends in 20031", "user", "pass", {}, {},
         {on_407({"Digest realm=x, nonce=1"}, E407)}, PROXY_AUTH_FAILED, 0, false},
        {"a 407 without values at the first 407 ends in 20031", "user", "pass", {}, {},
         {on_407({}, E407)}, PROXY_AUTH_FAILED, 0, false},
        {"scheme names in lower case are recognised", "user", "pass", {{OS_SEC_E_OK, "t1"}}, {},
         {on_407({"ntlm", "basic realm=x"}, OK, "NTLM", "t1")}, PROXY_AUTH_ACCEPTED, 0, false},
        {"a name must end at a blank: NTLMv2 and Basicx are other schemes", "user", "pass", {}, {},
         {on_407({"NTLMv2", "Basicx realm=x"}, E407)}, PROXY_AUTH_FAILED, 0, false},
        {"Negotiate is chosen first; its failure falls back to NTLM in the same call", "user", "pass",
         {{OS_SEC_I_CONTINUE_NEEDED, "type1"}}, {"Negotiate"},
         {on_407({"Basic realm=x", "NTLM", "Negotiate"}, OK, "NTLM", "type1")}, PROXY_AUTH_RUNNING, 0, false},
        {"an NTLM handshake: type 1, the proxy's challenge, type 3, accepted", "DOM\\user", "pass",
         {{CONT, "type1"}, {OS_SEC_E_OK, "type3"}}, {},
         {on_407({"NTLM", "Basic realm=x"}, OK, "NTLM", "type1"), on_407({"NTLM " + b64(ntlm_challenge())}, OK, "NTLM", "type3"),
          preemptive(OK)},
         PROXY_AUTH_ACCEPTED, PROXY_AUTH_NTLM, false},
        {"a bare Negotiate while a token is awaited fails the scheme; Basic follows", "user", "pass",
         {{CONT, "neg1"}}, {},
         {on_407({"Negotiate", "Basic realm=x"}, OK, "Negotiate", "neg1"), on_407({"Negotiate"}, OK, "Basic", "user:pass")},
         PROXY_AUTH_ACCEPTED, PROXY_AUTH_BASIC, true},
        {"several values while a token is awaited fail the scheme; NTLM follows", "user", "pass",
         {{CONT, "neg1"}, {CONT, "ntlm1"}}, {},
         {on_407({"Negotiate", "NTLM"}, OK, "Negotiate", "neg1"), on_407({"Negotiate", "NTLM"}, OK, "NTLM", "ntlm1")},
         PROXY_AUTH_RUNNING, 0, false},
        {"a Basic value never reaches a Negotiate context", "user", "pass", {{CONT, "neg1"}}, {},
         {on_407({"Negotiate"}, OK, "Negotiate", "neg1"), on_407({"Basic " + b64("neg2")}, E407)},
         PROXY_AUTH_FAILED, 0, false},
        {"a token that is not Base64 fails the scheme", "user", "pass", {{CONT, "neg1"}}, {},
         {on_407({"Negotiate"}, OK, "Negotiate", "neg1"), on_407({"Negotiate !!!!"}, E407)}, PROXY_AUTH_FAILED, 0,
         false},
        {"the seventh step fails", "user", "pass", {}, {},
         {on_407({"Negotiate"}, OK, "Negotiate", "more"), on_407({"Negotiate " + b64("a")}, OK, "Negotiate", "more"),
          on_407({"Negotiate " + b64("b")}, OK, "Negotiate", "more"),
          on_407({"Negotiate " + b64("c")}, OK, "Negotiate", "more"),
          on_407({"Negotiate " + b64("d")}, OK, "Negotiate", "more"),
          on_407({"Negotiate " + b64("e")}, OK, "Negotiate", "more"), on_407({"Negotiate " + b64("f")}, E407)},
         PROXY_AUTH_FAILED, 0, false},
        {"a request written without a pending 407 resets the step count", "user", "pass", {}, {},
         {on_407({"Negotiate", "Basic realm=x"}, OK, "Negotiate", "more"), on_407({"Negotiate " + b64("a")}, OK, "Negotiate", "more"),
          on_407({"Negotiate " + b64("b")}, OK, "Negotiate", "more"),
          on_407({"Negotiate " + b64("c")}, OK, "Negotiate", "more"),
          on_407({"Negotiate " + b64("d")}, OK, "Negotiate", "more"),
          on_407({"Negotiate " + b64("e")}, OK, "Negotiate", "more"), preemptive(OK),
          on_407({"Basic realm=x"}, OK, "Basic", "user:pass")},
         PROXY_AUTH_ACCEPTED, PROXY_AUTH_BASIC, true},
        {"a reconnect in the middle of a handshake keeps the scheme and its context", "user", "pass",
         {{CONT, "krb1"}, {OS_SEC_E_OK, "krb2"}}, {},
         {on_407({"Kerberos", "Basic realm=x"}, OK, "Kerberos", "krb1"), reconnect(),
          on_407({"Kerberos " + b64("srv1")}, OK, "Kerberos", "krb2")},
         PROXY_AUTH_ACCEPTED, 0, false},
        {"a reconnect after a completed handshake moves on to the next scheme", "user", "pass",
         {{OS_SEC_E_OK, "krb1"}}, {},
         {on_407({"Kerberos", "Basic realm=x"}, OK, "Kerberos", "krb1"), reconnect(),
          on_407({"Kerberos"}, OK, "Basic", "user:pass")},
         PROXY_AUTH_ACCEPTED, PROXY_AUTH_BASIC, true},
        {"credentials that cannot be acquired fail the scheme", "DOM\\user", "wrong", {}, {"NTLM"},
         {on_407({"NTLM", "Basic realm=x"}, OK, "Basic", "DOM\\user:wrong")}, PROXY_AUTH_ACCEPTED, PROXY_AUTH_BASIC,
         true},
        {"a package that is missing fails the scheme", "user", "pass", {}, {},
         {on_407({"Kerberos"}, E407)}, PROXY_AUTH_FAILED, 0, false, true},
        {"a package asking for completion sends its token as the final one", "user", "pass",
         {{OS_SEC_I_COMPLETE_NEEDED, "fin"}}, {},
         {on_407({"NTLM"}, OK, "NTLM", "fin")}, PROXY_AUTH_ACCEPTED, 0, false},
        {"an accepted handshake is remembered and started at once by the next connection", nullptr, nullptr,
         {{OS_SEC_E_OK, "neg1"}, {OS_SEC_E_OK, "neg2"}}, {},
         {on_407({"Negotiate"}, OK, "Negotiate", "neg1"), preemptive(OK), new_connection(),
          preemptive(OK, "Negotiate", "neg2")},
         PROXY_AUTH_ACCEPTED, PROXY_AUTH_NEGOTIATE, false},
    };
}
// clang-format on

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ProxyAuthEdges : public ::testing::TestWithParam<Case> {};

TEST_P(ProxyAuthEdges, FollowTheScript) {
    const Case& c = GetParam();
    ScriptedPackages script;
    if (c.kerberos_missing) script.missing = {"Kerberos"};
    script.answers = c.answers;
    script.no_credentials = c.no_credentials;
    scripted_packages_install(&script);
    {
        Record record;
        record.user = c.user;
        record.password = c.password;
        proxy_auth_binding b = record.binding();
        proxy_auth* auth = proxy_auth_new(&b);
        ASSERT_NE(auth, nullptr);
        int n = 0;
        for (const Call& call : c.calls) {
            SCOPED_TRACE("call " + std::to_string(n++));
            refbuf* header = nullptr;
            u32 rc = 0;
            switch (call.kind) {
            case Call::ANSWER_407: {
                Challenges values(call.values);
                rc = proxy_auth_on_407(auth, &values.head, &header);
                break;
            }
            case Call::PREEMPTIVE: rc = proxy_auth_preemptive(auth, &header); break;
            case Call::RECONNECT: (void)proxy_auth_on_reconnect(auth); continue;
            case Call::NEW_CONNECTION:
                proxy_auth_free(auth);
                auth = proxy_auth_new(&b);
                continue;
            }
            EXPECT_EQ(rc, call.result);
            EXPECT_EQ(line_of(header), expected_line(call.scheme, call.payload));
        }
        EXPECT_EQ(proxy_auth_state(auth), c.final_state);
        EXPECT_EQ(proxy_auth_in_handshake(auth), 0u);
        proxy_auth_free(auth);
        EXPECT_EQ(record.scheme, c.remembered);
        EXPECT_EQ(record.line != nullptr, c.cached) << record.cached();
    }
    // Every context and credentials handle is given back.
    EXPECT_EQ(script.open_contexts, 0);
    EXPECT_EQ(script.open_credentials, 0);
    scripted_packages_install(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyAuthEdges, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return "case" + std::to_string(info.index);
                         });

TEST(ProxyAuthHandshake, TheProxysTokenGoesIntoThePackageAndTheTargetIsTheProxyHost) {
    ScriptedPackages script;
    script.answers = {{CONT, "type1"}, {OS_SEC_E_OK, "type3"}};
    scripted_packages_install(&script);
    Record record;
    record.user = "user@EXAMPLE.TEST";
    record.password = "pw";
    proxy_auth_binding b = record.binding();
    proxy_auth* auth = proxy_auth_new(&b);
    refbuf* header = nullptr;
    Challenges first({"NTLM", "Basic realm=x"});
    ASSERT_EQ(proxy_auth_on_407(auth, &first.head, &header), 0u);
    line_of(header);
    Challenges second({"ntlm\t" + b64(ntlm_challenge())});
    ASSERT_EQ(proxy_auth_on_407(auth, &second.head, &header), 0u);
    EXPECT_EQ(line_of(header), expected_line("NTLM", "type3"));
    EXPECT_EQ(script.inputs, (std::vector<std::string>{"", ntlm_challenge()}));
    EXPECT_EQ(script.targets, (std::vector<std::string>{"HTTP/proxy.test", "HTTP/proxy.test"}));
    EXPECT_EQ(script.identities, (std::vector<std::string>{"EXAMPLE.TEST|user|pw"}));
    proxy_auth_free(auth);
    scripted_packages_install(nullptr);
}

TEST(ProxyAuthHandshake, TheThreeSpellingsOfAUserNameGiveOneIdentity) {
    struct Row {
        const char* user;
        const char* identity;
    } rows[] = {
        {"DOM\\u", "DOM|u|pw"}, {"DOM/u", "DOM|u|pw"},
        {"u@DOM", "DOM|u|pw"},  {"DOM\\u@x", "DOM|u@x|pw"},  // '\' wins over '@'
        {"u", "|u|pw"},
    };
    for (const Row& row : rows) {
        ScriptedPackages script;
        script.answers = {{CONT, "t"}};
        scripted_packages_install(&script);
        Record record;
        record.proxy = "proxyhost";  // without a port: the whole text is the host
        record.user = row.user;
        record.password = "pw";
        proxy_auth_binding b = record.binding();
        proxy_auth* auth = proxy_auth_new(&b);
        refbuf* header = nullptr;
        Challenges values({"NTLM"});
        EXPECT_EQ(proxy_auth_on_407(auth, &values.head, &header), 0u);
        line_of(header);
        proxy_auth_free(auth);
        EXPECT_EQ(script.identities, std::vector<std::string>{row.identity}) << row.user;
        EXPECT_EQ(script.targets, std::vector<std::string>{"HTTP/proxyhost"});
    }
    // Without a user the process's own credentials are used.
    ScriptedPackages script;
    script.answers = {{CONT, "t"}};
    scripted_packages_install(&script);
    Record record;
    record.password = "ignored";
    proxy_auth_binding b = record.binding();
    proxy_auth* auth = proxy_auth_new(&b);
    refbuf* header = nullptr;
    Challenges values({"NTLM"});
    EXPECT_EQ(proxy_auth_on_407(auth, &values.head, &header), 0u);
    line_of(header);
    proxy_auth_free(auth);
    EXPECT_EQ(script.identities, std::vector<std::string>{"(process user)"});
    scripted_packages_install(nullptr);
}

// The connections through one record share its credentials handle: one
// acquisition for any number of handshakes, freed with the record, and
// acquired anew after a first step that the package refused.
TEST(ProxyAuthHandshake, OneAcquisitionPerRecord) {
    ScriptedPackages script;
    script.answers = {{CONT, "a"}, {CONT, "b"}, {CONT, "c"}, {0x80090308u, ""}, {CONT, "d"}};
    scripted_packages_install(&script);
    Record record;
    record.user = "DOM\\user";
    record.password = "pw";
    proxy_credentials* shared = nullptr;
    proxy_auth_binding b = record.binding();
    b.credentials = &shared;
    auto first_step = [&](const char* scheme) {
        proxy_auth* auth = proxy_auth_new(&b);
        refbuf* header = nullptr;
        Challenges values({scheme});
        u32 rc = proxy_auth_on_407(auth, &values.head, &header);
        line_of(header);
        proxy_auth_free(auth);
        return rc;
    };
    EXPECT_EQ(first_step("NTLM"), 0u);
    EXPECT_EQ(first_step("NTLM"), 0u);
    EXPECT_EQ(first_step("Negotiate"), 0u);  // a handle of its own per package
    EXPECT_EQ(script.identities.size(), 2u);
    EXPECT_EQ(script.open_credentials, 2);  // kept by the record
    EXPECT_EQ(first_step("NTLM"), (u32)TARVEX_E407);
    EXPECT_EQ(script.open_credentials, 1);
    EXPECT_EQ(first_step("NTLM"), 0u);
    EXPECT_EQ(script.identities.size(), 3u);
    proxy_credentials_release(&shared);
    EXPECT_EQ(shared, nullptr);
    EXPECT_EQ(script.open_credentials, 0);
    EXPECT_EQ(script.open_contexts, 0);
    scripted_packages_install(nullptr);
}

TEST(BasicAuth, HeaderLine) {
    char* line = basic_auth_header("Aladdin", "open sesame");
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");
    free(line);
    EXPECT_EQ(basic_auth_header("", "pw"), nullptr);
    EXPECT_EQ(basic_auth_header(nullptr, "pw"), nullptr);
    // Bytes of the texts as they are, no character conversion.
    line = basic_auth_header("\xc3\xa9", "");
    EXPECT_STREQ(line, ("Proxy-Authorization: Basic " + b64("\xc3\xa9:") + "\r\n").c_str());
    free(line);
}

TEST(ProxyAuth, TheLineHandedOutIsWipedWhenReleasedAndTheRecordKeepsItsOwnCopy) {
    Record record;
    record.user = "user";
    record.password = "secret";
    proxy_auth_binding b = record.binding();
    proxy_auth* auth = proxy_auth_new(&b);
    refbuf* header = nullptr;
    Challenges values({"Basic realm=x"});
    ASSERT_EQ(proxy_auth_on_407(auth, &values.head, &header), 0u);
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->secret);
    ASSERT_NE(record.line, nullptr);
    EXPECT_NE(record.line, header);
    EXPECT_TRUE(record.line->secret);
    refbuf_unref(header);
    proxy_auth_free(auth);
}

}  // namespace
