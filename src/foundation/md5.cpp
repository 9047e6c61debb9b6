// The MD5 digest: block transform, update, final and the hex text.
#include "foundation/md5.h"

#include <string.h>

static const u32 md5_k[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

static const u8 md5_r[64] = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
};

static u32 rotl32(u32 x, u32 n) { return (x << n) | (x >> (32 - n)); }

static void md5_transform(u32 state[4], const u8 block[64]) {
    u32 m[16];
    for (int i = 0; i < 16; i++) {
        const u8* p = block + i * 4;
        m[i] = (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
    }
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        u32 f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        u32 t = d;
        d = c;
        c = b;
        b = b + rotl32(a + f + md5_k[i] + m[g], md5_r[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5_init(md5_ctx* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->count_lo = 0;
    ctx->count_hi = 0;
}

void md5_update(md5_ctx* ctx, const u8* data, u32 len) {
    u32 used = (ctx->count_lo >> 3) & 63;
    u32 lo = ctx->count_lo + (len << 3);
    if (lo < ctx->count_lo) ctx->count_hi++;
    ctx->count_hi += len >> 29;
    ctx->count_lo = lo;
    if (used != 0) {
        u32 room = 64 - used;
        if (len < room) {
            memcpy(ctx->block + used, data, len);
            return;
        }
        memcpy(ctx->block + used, data, room);
        md5_transform(ctx->state, ctx->block);
        data += room;
        len -= room;
    }
    while (len >= 64) {
        md5_transform(ctx->state, data);
        data += 64;
        len -= 64;
    }
    if (len != 0) memcpy(ctx->block, data, len);
}

void md5_final(u8 digest[16], md5_ctx* ctx) {
    u8 tail[8];
    for (int i = 0; i < 4; i++) {
        tail[i] = (u8)(ctx->count_lo >> (8 * i));
        tail[4 + i] = (u8)(ctx->count_hi >> (8 * i));
    }
    u32 used = (ctx->count_lo >> 3) & 63;
    static const u8 pad[64] = {0x80};
    u32 pad_len = used < 56 ? 56 - used : 120 - used;
    md5_update(ctx, pad, pad_len);
    md5_update(ctx, tail, 8);
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 4; k++) digest[i * 4 + k] = (u8)(ctx->state[i] >> (8 * k));
    }
    memset(ctx, 0, sizeof(*ctx));
}

void md5_to_hex(const u8 digest[16], char out[33]) {
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        out[i * 2] = hex[digest[i] >> 4];
        out[i * 2 + 1] = hex[digest[i] & 15];
    }
    out[32] = '\0';
}
