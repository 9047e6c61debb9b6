// Base64 with the standard alphabet and "=" padding.
#ifndef TARVEX_FOUNDATION_BASE64_H
#define TARVEX_FOUNDATION_BASE64_H

#include "platform/platform.h"

// Writes 4 * ceil(len / 3) characters, no NUL, and returns that length;
// with out NULL only the length. `out` may hold the input at its start.
u32 base64_encode(char* out, const u8* in, u32 len);
// The number of decoded bytes, 0 when the input is not acceptable; with
// out NULL only the count. CR and LF are skipped. Nothing is written for
// an input that is not acceptable, so a buffer of the counted size is
// always enough.
u32 base64_decode(u8* out, const char* in, u32 len);

#endif
