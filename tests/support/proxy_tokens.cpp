#include "support/proxy_tokens.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "proxy/auth_challenge.h"

std::string proxy_token_file(const std::string& name) {
    std::ifstream in(std::string(TARVEX_SOURCE_DIR) + "/tests/unit/proxy/fixtures/" + name,
                     std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string b64(const std::string& bytes) {
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), (const unsigned char*)bytes.data(), (int)bytes.size());
    return std::string((const char*)out.data(), (size_t)n);
}

Challenges::Challenges(const std::vector<std::string>& values) {
    list_init(&head);
    for (const std::string& v : values) {
        auth_challenge* c = (auth_challenge*)calloc(1, sizeof *c);
        c->value = strdup(v.c_str());
        c->value_length = (u32)v.size();
        list_add_tail(&head, &c->links);
    }
}

Challenges::~Challenges() {
    list_link* n;
    while ((n = list_pop_front(&head)) != nullptr) {
        auth_challenge* c = list_entry(n, auth_challenge, links);
        free(c->value);
        free(c);
    }
}
