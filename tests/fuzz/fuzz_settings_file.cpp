// The settings file grammar, through the parser of a file's bytes.
//
// Each input is a settings file. The target parses it into freshly
// defaulted process settings and compares the outcome with a model of the
// grammar written here on its own (split at LF, trim, match the keys in
// table order, skip values of 4069 bytes or more, last valid line wins).
// Parsing the same text a second time must change nothing.
#include <stdint.h>
#include <string.h>

#include <string>

#include "config/settings_block.h"
#include "config/settings_file.h"
#include "fuzz_support.h"
#include "tls/tls_state.h"

namespace {

struct model {
    // A text setting: set is false for NULL.
    struct text {
        bool set = false;
        std::string value;
    };
    text bootstrap_server, servers, proxy_name, proxy_user, proxy_pass;
    int use_secure_connection = 0, auto_config_server = 1, use_last_ip = 1;
    int randomize_dns_names = 0, validation = 0, use_callback_thread = 1;
};

bool blank(char c) { return c == ' ' || c == '\t'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

bool same_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// -1 for no boolean, else 0 or 1.
int boolean_of(const std::string& v) {
    size_t i = 0;
    while (i < v.size() && blank(v[i])) i++;
    size_t end = i;
    while (end < v.size() && !blank(v[end])) end++;
    std::string word = v.substr(i, end - i);
    if (word == "0" || word == "N" || word == "n") return 0;
    if (word == "1" || word == "Y" || word == "y") return 1;
    if (word.size() > 1 && (same_nocase(word, "no") || same_nocase(word, "false"))) return 0;
    if (word.size() > 1 && (same_nocase(word, "yes") || same_nocase(word, "true"))) return 1;
    return -1;
}

void text_set(model::text& t, const std::string& v) {
    t.set = !v.empty();
    t.value = v;
}

void apply(model& m, const std::string& key, std::string value) {
    // The handler sees the value as a C text: it ends at its first NUL.
    size_t nul = value.find('\0');
    if (nul != std::string::npos) value.resize(nul);
    int b = boolean_of(value);
    if (key == "BootstrapServer") {
        if (!value.empty()) text_set(m.bootstrap_server, value);
    } else if (key == "Servers") {
        text_set(m.servers, value);
    } else if (key == "ProxyName") {
        if (value.size() > 8 && same_nocase(value.substr(0, 7), "http://")) value.erase(0, 7);
        text_set(m.proxy_name, value);
    } else if (key == "ProxyUser") {
        text_set(m.proxy_user, value);
    } else if (key == "ProxyPass") {
        text_set(m.proxy_pass, value);
    } else if (b >= 0) {
        if (key == "UseSecureConnection") m.use_secure_connection = b;
        if (key == "AutoConfigServer") m.auto_config_server = b;
        if (key == "UseLastIP") m.use_last_ip = b;
        if (key == "RandomizeDNSNames") m.randomize_dns_names = b;
        if (key == "CertificateValidation") m.validation = b;
        if (key == "UseCallbackThread") m.use_callback_thread = b;
    }
}

const char* const k_keys[] = {
    "BootstrapServer",     "Servers",
    "UseSecureConnection", "ProxyName",
    "ProxyUser",           "ProxyPass",
    "AutoConfigServer",    "UseLastIP",
    "RandomizeDNSNames",   "CertificateValidation",
    "UseCallbackThread",
};

void model_parse(model& m, const std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
        pos = lf == std::string::npos ? text.size() : lf + 1;
        while (!line.empty() && (line.back() == '\r' || blank(line.back()))) line.pop_back();
        size_t start = 0;
        while (start < line.size() && blank(line[start])) start++;
        line.erase(0, start);
        if (line.empty() || line[0] == '#') continue;
        for (const char* key : k_keys) {
            std::string k = key;
            if (k.size() >= line.size()) continue;
            if (!same_nocase(line.substr(0, k.size()), k)) continue;
            char next = line[k.size()];
            if (!blank(next) && next != '=') continue;
            size_t i = k.size();
            while (i < line.size() && blank(line[i])) i++;
            if (i < line.size() && line[i] == '=') {
                i++;
                while (i < line.size() && blank(line[i])) i++;
                std::string value = line.substr(i);
                if (value.size() < 4069) apply(m, k, value);
            }
            break;  // the first matching key takes the line
        }
    }
}

void check_text(const model::text& t, const char* field) {
    if (!t.set) {
        FUZZ_CHECK(field == NULL);
        return;
    }
    FUZZ_CHECK(field != NULL);
    FUZZ_CHECK(strlen(field) == t.value.size());
    FUZZ_CHECK(memcmp(field, t.value.data(), t.value.size()) == 0);
}

void check_state(const model& m) {
    const settings_block& s = process_settings;
    check_text(m.bootstrap_server, s.bootstrap_server);
    check_text(m.servers, s.servers);
    check_text(m.proxy_name, s.proxy_name);
    check_text(m.proxy_user, s.proxy_user);
    check_text(m.proxy_pass, s.proxy_pass);
    FUZZ_CHECK(s.use_secure_connection == m.use_secure_connection);
    FUZZ_CHECK(s.auto_config_server == m.auto_config_server);
    FUZZ_CHECK(s.use_last_ip == m.use_last_ip);
    FUZZ_CHECK(s.randomize_dns_names == (u32)m.randomize_dns_names);
    FUZZ_CHECK(tls_validation_enabled() == (u32)m.validation);
    FUZZ_CHECK(s.use_callback_thread == m.use_callback_thread);
    // Settings the file cannot name stay at their defaults.
    FUZZ_CHECK(s.client_id == NULL && s.uuid == NULL && s.file_path == NULL);
    FUZZ_CHECK(s.enforce_ssl == 0 && s.stats_interval == 1800000 && s.reset_on_failure == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > SETTINGS_FILE_MAX) return 0;
    settings_strings_free(&process_settings);
    settings_block_defaults(&process_settings);
    tls_validation_set(0);

    // A copy of exactly the input's size, so that a read past its end is seen.
    u8* text = (u8*)malloc(size ? size : 1);
    if (size) memcpy(text, data, size);
    FUZZ_CHECK(settings_text_parse(text, (u32)size) == 0);

    model m;
    model_parse(m, std::string((const char*)data, size));
    check_state(m);
    FUZZ_CHECK(settings_text_parse(text, (u32)size) == 0);
    check_state(m);
    free(text);
    return 0;
}
