// Reflected CRC-32 (polynomial 0xEDB88320), without inversion.
#ifndef TARVEX_FOUNDATION_CRC32_H
#define TARVEX_FOUNDATION_CRC32_H

#include "platform/platform.h"

u32 crc32_update(const u8* data, u32 len, u32 crc);

#endif
