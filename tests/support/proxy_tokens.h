// What proxy authentication tests hand the state machine: the token files
// under tests/unit/proxy/fixtures, base64 as a 407 or a
// Proxy-Authorization line carries it (encoded by OpenSSL, apart from the
// library's own encoder), and the Proxy-Authenticate values of one 407.
#ifndef TARVEX_TEST_PROXY_TOKENS_H
#define TARVEX_TEST_PROXY_TOKENS_H

#include <string>
#include <vector>

#include "foundation/list.h"

// The bytes of one file of tests/unit/proxy/fixtures ("" when missing).
std::string proxy_token_file(const std::string& name);

std::string b64(const std::string& bytes);

// The Proxy-Authenticate values of one 407 answer, as a list of
// auth_challenge entries; freed with the object.
struct Challenges {
    list_link head;
    explicit Challenges(const std::vector<std::string>& values);
    ~Challenges();
    Challenges(const Challenges&) = delete;
    Challenges& operator=(const Challenges&) = delete;
};

#endif
