// Base64, both ways.
//
// The input is taken as text to decode and as bytes to encode:
// - decoding gives what a model of the decoder written here gives (groups
//   of four significant characters, CR and LF skipped, padding ends the
//   data, 0 for anything not acceptable), counts the same with and without
//   an output buffer and writes no byte beyond the count;
// - what decodes re-encodes to text that decodes to the same bytes;
// - encoding writes exactly 4 * ceil(n / 3) alphabet or "=" characters,
//   the same in place as from a separate buffer, and decodes back to the
//   input.
#include <stdint.h>
#include <string.h>

#include <string>

#include "base64_model.h"
#include "foundation/base64.h"
#include "fuzz_support.h"

namespace {

// Decodes into a buffer of exactly the counted size.
std::string decode(const char* text, u32 len) {
    u32 count = base64_decode(NULL, text, len);
    FUZZ_CHECK(count <= len / 4 * 3);
    u8* out = (u8*)malloc(count ? count : 1);
    FUZZ_CHECK(base64_decode(out, text, len) == count);
    std::string s((const char*)out, count);
    free(out);
    return s;
}

std::string encode(const u8* in, u32 len) {
    u32 n = base64_encode(NULL, in, len);
    FUZZ_CHECK(n == (len + 2) / 3 * 4);
    char* out = (char*)malloc(n ? n : 1);
    FUZZ_CHECK(base64_encode(out, in, len) == n);
    std::string s(out, n);
    free(out);
    for (char c : s) FUZZ_CHECK(value_of((uint8_t)c) != -2);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    u32 len = (u32)size;

    // The input as text: a copy of exactly its size, so that a read past
    // its end is seen.
    char* text = (char*)malloc(size ? size : 1);
    if (size) memcpy(text, data, size);
    bool accepted = false;
    std::string expect = model_decode(data, size, &accepted);
    std::string decoded = decode(text, len);
    FUZZ_CHECK(decoded == expect);
    if (!decoded.empty()) {
        std::string again = encode((const u8*)decoded.data(), (u32)decoded.size());
        FUZZ_CHECK(decode(again.data(), (u32)again.size()) == decoded);
    }
    free(text);

    // The input as bytes.
    std::string encoded = encode(data, len);
    if (size)
        FUZZ_CHECK(decode(encoded.data(), (u32)encoded.size()) ==
                   std::string((const char*)data, size));
    // In place: the input at the start of the output buffer.
    u8* buffer = (u8*)malloc(encoded.size() ? encoded.size() : 1);
    if (size) memcpy(buffer, data, size);
    FUZZ_CHECK(base64_encode((char*)buffer, buffer, len) == encoded.size());
    FUZZ_CHECK(memcmp(buffer, encoded.data(), encoded.size()) == 0);
    free(buffer);
    return 0;
}
