// The proxy authentication state machine fed the Proxy-Authenticate values
// of a run of 407 answers, with scripted security packages behind the
// Negotiate, Kerberos and NTLM schemes.
//
// Input: byte 0 chooses the rounds (1 to 8 answers of 407) and byte 1 the
// setting (bit 0: no user, bit 1: no Negotiate package, bit 2: no NTLM
// credentials, bit 3: no Kerberos package); byte 2 counts the scripted
// package answers (up to 7), each one byte (status, and whether it writes
// a token). Then each round: a byte with its count of values (0 to 4),
// and per value a length byte and that many bytes. Checked after every
// answer of 407:
// - the active scheme is one that the first answer's values offered (its
//   name compared without regard to case, followed by a blank or the end),
//   and the schemes follow the order of preference, none chosen twice;
// - a failure leaves the state failed and hands out no line, and at most
//   six answers succeed;
// - a line handed out is "Proxy-Authorization: <scheme> <Base64>" with the
//   scheme's own payload (the package's token, or "user:pass");
// - every token that reached a package is the Base64 of the round's only
//   value, decoded only when that text is valid Base64.
// At the end no context, credential or byte is left behind.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base64_model.h"
#include "foundation/list.h"
#include "fuzz_support.h"
#include "proxy/auth_challenge.h"
#include "proxy/proxy_auth.h"
#include "support/scripted_package.h"
#include "tarvex.h"

namespace {

const struct {
    const char* name;
    u32 bit;
} k_schemes[] = {
    {"Negotiate", PROXY_AUTH_NEGOTIATE},
    {"Kerberos", PROXY_AUTH_KERBEROS},
    {"NTLM", PROXY_AUTH_NTLM},
    {"Basic", PROXY_AUTH_BASIC},
};
const size_t k_scheme_count = sizeof k_schemes / sizeof k_schemes[0];

const u32 k_statuses[] = {OS_SEC_E_OK, OS_SEC_I_CONTINUE_NEEDED, OS_SEC_I_COMPLETE_NEEDED,
                          OS_SEC_I_COMPLETE_AND_CONTINUE, OS_SEC_E_LOGON_DENIED};

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// The index in k_schemes of the scheme a value names, or -1.
int named_scheme(const std::string& v) {
    for (size_t i = 0; i < k_scheme_count; i++) {
        size_t n = strlen(k_schemes[i].name);
        if (v.size() < n) continue;
        bool same = true;
        for (size_t j = 0; j < n && same; j++) same = lower(v[j]) == lower(k_schemes[i].name[j]);
        if (same && (v.size() == n || v[n] == ' ' || v[n] == '\t')) return (int)i;
    }
    return -1;
}

int index_of_bit(u32 bit) {
    for (size_t i = 0; i < k_scheme_count; i++)
        if (k_schemes[i].bit == bit) return (int)i;
    return -1;
}

// The Base64 text after a value's scheme name and its blanks.
std::string token_text(const std::string& v, int scheme) {
    size_t at = strlen(k_schemes[scheme].name);
    while (at < v.size() && (v[at] == ' ' || v[at] == '\t')) at++;
    return v.substr(at);
}

struct challenge_list {
    list_link head;
    explicit challenge_list(const std::vector<std::string>& values) {
        list_init(&head);
        for (const std::string& v : values) {
            auth_challenge* c = (auth_challenge*)calloc(1, sizeof *c);
            c->value = (char*)malloc(v.size() + 1);
            memcpy(c->value, v.data(), v.size());
            c->value[v.size()] = 0;
            c->value_length = (u32)v.size();
            list_add_tail(&head, &c->links);
        }
    }
    ~challenge_list() {
        list_link* n;
        while ((n = list_pop_front(&head)) != nullptr) {
            auth_challenge* c = list_entry(n, auth_challenge, links);
            free(c->value);
            free(c);
        }
    }
};

// A line handed out: its scheme name and its payload decoded.
void check_line(refbuf* header, int scheme, const std::string& payload) {
    std::string line((const char*)header->data, header->len);
    std::string prefix = std::string("Proxy-Authorization: ") + k_schemes[scheme].name + " ";
    FUZZ_CHECK(line.size() >= prefix.size() + 2);
    FUZZ_CHECK(line.compare(0, prefix.size(), prefix) == 0);
    FUZZ_CHECK(line.compare(line.size() - 2, 2, "\r\n") == 0);
    std::string b64 = line.substr(prefix.size(), line.size() - prefix.size() - 2);
    bool accepted = false;
    std::string decoded = model_decode((const uint8_t*)b64.data(), b64.size(), &accepted);
    FUZZ_CHECK(accepted);
    FUZZ_CHECK(decoded == payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_bytes in(data, size);
    int rounds = 1 + in.byte() % 8;
    uint8_t setting = in.byte();
    ScriptedPackages script;
    if (setting & 2) script.missing.push_back("Negotiate");
    if (setting & 8) script.missing.push_back("Kerberos");
    if (setting & 4) script.no_credentials.push_back("NTLM");
    int answers = in.byte() % 8;
    for (int i = 0; i < answers; i++) {
        uint8_t a = in.byte();
        script.answers.push_back(
            ScriptedAnswer{k_statuses[a % 5], (a & 0x80) ? "" : "tok" + std::to_string(i)});
    }
    const std::vector<ScriptedAnswer> answer_list = script.answers;
    std::vector<std::vector<std::string>> values(rounds);
    for (int r = 0; r < rounds; r++) {
        int count = in.byte() % 5;
        for (int i = 0; i < count; i++) {
            size_t got = 0;
            const uint8_t* at = in.take(in.byte(), &got);
            values[r].push_back(std::string((const char*)at, got));
        }
    }

    scripted_packages_install(&script);
    u32 remembered = 0;
    refbuf* cached = nullptr;
    os_lock* lock = os_lock_create();
    FUZZ_CHECK(lock);
    proxy_auth_binding binding{"proxy.test:3128",
                               (setting & 1) ? nullptr : "user",
                               "pass",
                               &remembered,
                               &cached,
                               lock,
                               nullptr};
    proxy_auth* auth = proxy_auth_new(&binding);
    FUZZ_CHECK(auth);

    u32 offered = 0;
    for (const std::string& v : values[0]) {
        int s = named_scheme(v);
        if (s >= 0) offered |= k_schemes[s].bit;
    }
    int last_index = -1;  // the last active scheme's place in the order of preference
    int successes = 0;
    bool failed = false;
    for (int r = 0; r < rounds; r++) {
        challenge_list list(values[r]);
        size_t inputs_before = script.inputs.size();
        refbuf* header = nullptr;
        u32 rc = proxy_auth_on_407(auth, &list.head, &header);
        u32 bit = proxy_auth_scheme_bit(auth);
        if (bit) {
            FUZZ_CHECK(offered & bit);
            int index = index_of_bit(bit);
            FUZZ_CHECK(index >= last_index);
            last_index = index;
        }
        if (rc != 0) {
            FUZZ_CHECK(rc == TARVEX_E407);
            FUZZ_CHECK(header == nullptr);
            FUZZ_CHECK(proxy_auth_state(auth) == PROXY_AUTH_FAILED);
            failed = true;
        } else {
            FUZZ_CHECK(!failed);
            FUZZ_CHECK(++successes <= 6);
            FUZZ_CHECK(bit != 0);
            if (header) {
                int scheme = index_of_bit(bit);
                std::string payload = "user:pass";
                if (bit != PROXY_AUTH_BASIC) {
                    size_t call = script.packages.size();
                    FUZZ_CHECK(call > 0);
                    payload = call <= answer_list.size() ? answer_list[call - 1].token : "more";
                }
                check_line(header, scheme, payload);
                refbuf_unref(header);
            }
        }
        // A token reaches a package only from the round's only value, and
        // only as the bytes its valid Base64 text stands for.
        for (size_t i = inputs_before; i < script.inputs.size(); i++) {
            if (script.inputs[i].empty()) continue;
            FUZZ_CHECK(values[r].size() == 1);
            int scheme = named_scheme(values[r][0]);
            FUZZ_CHECK(scheme >= 0 && k_schemes[scheme].bit != PROXY_AUTH_BASIC);
            std::string text = token_text(values[r][0], scheme);
            bool accepted = false;
            std::string decoded = model_decode((const uint8_t*)text.data(), text.size(), &accepted);
            FUZZ_CHECK(accepted);
            FUZZ_CHECK(decoded == script.inputs[i]);
        }
    }

    proxy_auth_free(auth);
    FUZZ_CHECK(script.open_contexts == 0);
    FUZZ_CHECK(script.open_credentials == 0);
    scripted_packages_install(nullptr);
    if (cached) refbuf_unref(cached);
    os_lock_destroy(lock);
    return 0;
}
