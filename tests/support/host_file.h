// Writes host security service settings files: the text enciphered with
// Blowfish in ECB mode (little-endian block halves) by the reference
// cipher, padded with zeros to whole blocks.
#ifndef TARVEX_TEST_HOST_FILE_H
#define TARVEX_TEST_HOST_FILE_H

#include <string>

std::string host_file_encipher(const std::string& key, const std::string& text,
                               size_t padded_to = 0);
// The 56-byte key the tests use.
std::string host_file_test_key();

#endif
