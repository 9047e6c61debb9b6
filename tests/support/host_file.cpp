#include "support/host_file.h"

// The reference cipher is the TLS library's, whose Blowfish interface is deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

std::string host_file_test_key() {
    std::string key(56, '\0');
    for (size_t i = 0; i < key.size(); i++) key[i] = (char)(i * 37 + 11);
    return key;
}

std::string host_file_encipher(const std::string& key, const std::string& text, size_t padded_to) {
    std::string plain = text;
    size_t size = (plain.size() + 7) / 8 * 8;
    if (padded_to > size) size = padded_to;
    plain.resize(size, '\0');
    BF_KEY bf;
    BF_set_key(&bf, (int)key.size(), (const unsigned char*)key.data());
    std::string out(size, '\0');
    for (size_t at = 0; at < size; at += 8) {
        unsigned char in[8], enc[8];
        // The reference reads each half big-endian; the file's halves are
        // little-endian, so each half is reversed around it.
        for (int i = 0; i < 8; i++) in[i] = (unsigned char)plain[at + (i / 4) * 4 + 3 - i % 4];
        BF_ecb_encrypt(in, enc, &bf, BF_ENCRYPT);
        for (int i = 0; i < 8; i++) out[at + (i / 4) * 4 + 3 - i % 4] = (char)enc[i];
    }
    return out;
}
