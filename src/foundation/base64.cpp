// Base64 encoding and decoding with the standard alphabet and "=" padding.
#include "foundation/base64.h"

static const char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

u32 base64_encode(char* out, const u8* in, u32 len) {
    u32 groups = len / 3 + (len % 3 != 0);
    u32 out_len = groups * 4;
    if (out == NULL || len == 0) return out_len;
    // Groups go from the last to the first: group g reads input bytes
    // 3g..3g+2 and writes output 4g..4g+3, so when the input lies at the
    // start of the output no byte is overwritten before it is read.
    for (u32 g = groups; g-- > 0;) {
        u32 at = g * 3;
        u32 left = len - at;
        u32 b0 = in[at];
        u32 b1 = left > 1 ? in[at + 1] : 0;
        u32 b2 = left > 2 ? in[at + 2] : 0;
        char* o = out + g * 4;
        o[0] = base64_alphabet[b0 >> 2];
        o[1] = base64_alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        o[2] = left > 1 ? base64_alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        o[3] = left > 2 ? base64_alphabet[b2 & 63] : '=';
    }
    return out_len;
}

// Value of an alphabet character, -1 for "=", -2 for anything else.
static int base64_value(u8 c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return -1;
    return -2;
}

static int base64_is_newline(u8 c) { return c == '\r' || c == '\n'; }

// One pass over the input: counts and, with out given, writes the bytes.
static u32 base64_decode_pass(u8* out, const char* in, u32 len) {
    const u8* p = (const u8*)in;
    u32 pos = 0;
    u32 n = 0;
    for (;;) {
        int x[4];
        u32 got = 0;
        while (got < 4) {
            while (pos < len && base64_is_newline(p[pos])) pos++;
            if (pos == len) break;
            int v = base64_value(p[pos]);
            // The first two of a group must be alphabet characters.
            if (v == -2 || (v == -1 && got < 2)) break;
            x[got++] = v;
            pos++;
        }
        // A short group (end of input or an invalid character) yields
        // nothing; what follows it decides acceptance below.
        if (got < 4) break;
        if (out) out[n] = (u8)((x[0] << 2) | (x[1] >> 4));
        n++;
        if (x[2] == -1) break;
        if (out) out[n] = (u8)(((x[1] & 15) << 4) | (x[2] >> 2));
        n++;
        if (x[3] == -1) break;
        if (out) out[n] = (u8)(((x[2] & 3) << 6) | x[3]);
        n++;
    }
    while (pos < len && base64_is_newline(p[pos])) pos++;
    return pos == len ? n : 0;
}

u32 base64_decode(u8* out, const char* in, u32 len) {
    // Acceptance is known only at the end of the input: the bytes are
    // written only after a counting pass has accepted it, so a refused
    // input leaves the caller's buffer untouched and no more than the
    // counted bytes are ever written.
    u32 n = base64_decode_pass(NULL, in, len);
    if (n == 0 || out == NULL) return n;
    return base64_decode_pass(out, in, len);
}
