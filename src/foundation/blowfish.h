// Blowfish decryption in ECB mode with little-endian block halves, over one
// process-wide key state. Setting a key and decrypting with it must not be
// interleaved with another thread's use.
#ifndef TARVEX_FOUNDATION_BLOWFISH_H
#define TARVEX_FOUNDATION_BLOWFISH_H

#include "platform/platform.h"

// The standard key schedule; len at least 1.
void blowfish_set_key(const u8* key, int len);
// Decrypts len / 8 blocks (len a multiple of 8); in may equal out.
void blowfish_decrypt_ecb(const u8* in, u8* out, u32 len);

#endif
