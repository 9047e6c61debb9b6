// A model of the library's Base64 decoder written on its own, for the
// targets that check decoded bytes: groups of four significant characters,
// CR and LF skipped, padding ends the data, nothing for anything not
// acceptable.
#ifndef TARVEX_TESTS_FUZZ_BASE64_MODEL_H
#define TARVEX_TESTS_FUZZ_BASE64_MODEL_H

#include <stdint.h>
#include <string.h>

#include <string>

// The value of an alphabet character, -1 for "=", -2 for anything else.
inline int value_of(uint8_t c) {
    static const char k_alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (c == '=') return -1;
    const char* at = c ? strchr(k_alphabet, c) : NULL;
    return at ? (int)(at - k_alphabet) : -2;
}

// The decoder's rules, step by step; *accepted is false (and the result
// empty) for text the decoder refuses.
inline std::string model_decode(const uint8_t* in, size_t len, bool* accepted) {
    std::string out;
    size_t pos = 0;
    auto skip_newlines = [&] {
        while (pos < len && (in[pos] == '\r' || in[pos] == '\n')) pos++;
    };
    for (;;) {
        int x[4];
        int got = 0;
        bool stop = false;
        while (got < 4) {
            skip_newlines();
            if (pos == len) {
                stop = true;
                break;
            }
            int v = value_of(in[pos]);
            if (v == -2 || (v == -1 && got < 2)) {
                stop = true;
                break;
            }
            x[got++] = v;
            pos++;
        }
        if (stop) break;
        out += (char)((x[0] << 2) | (x[1] >> 4));
        if (x[2] == -1) break;
        out += (char)(((x[1] & 15) << 4) | (x[2] >> 2));
        if (x[3] == -1) break;
        out += (char)(((x[2] & 3) << 6) | x[3]);
    }
    skip_newlines();
    *accepted = pos == len;
    if (!*accepted) out.clear();
    return out;
}

#endif
