// MD5 message digest.
#ifndef TARVEX_FOUNDATION_MD5_H
#define TARVEX_FOUNDATION_MD5_H

#include "platform/platform.h"

struct md5_ctx {
    u32 state[4];
    u32 count_lo;  // bit count, low word
    u32 count_hi;  // bit count, high word
    u8 block[64];  // bytes of the unfinished block
};

void md5_init(md5_ctx* ctx);
void md5_update(md5_ctx* ctx, const u8* data, u32 len);
// Writes the digest and clears the whole context.
void md5_final(u8 digest[16], md5_ctx* ctx);
// 32 lowercase hexadecimal digits and a NUL.
void md5_to_hex(const u8 digest[16], char out[33]);

#endif
