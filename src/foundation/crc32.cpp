// The reflected CRC-32 over a byte range.
#include "foundation/crc32.h"

// The 256 steps of the reflected polynomial, built once at compile time.
struct crc32_table_t {
    u32 v[256];
    constexpr crc32_table_t() : v() {
        for (u32 i = 0; i < 256; i++) {
            u32 c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[i] = c;
        }
    }
};

static constexpr crc32_table_t crc32_table;

u32 crc32_update(const u8* data, u32 len, u32 crc) {
    for (u32 i = 0; i < len; i++) crc = crc32_table.v[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}
