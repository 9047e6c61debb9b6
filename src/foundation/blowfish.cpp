// Blowfish key schedule and ECB decryption over the process-wide key state.
#include "foundation/blowfish.h"

#include <string.h>

#include "foundation/blowfish_tables.h"

// The one process-wide key state, overwritten by every key schedule.
static struct {
    u32 p[18];
    u32 s[4][256];
} blowfish_state;

static u32 blowfish_f(u32 x) {
    const u32(*s)[256] = blowfish_state.s;
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) ^ s[2][(x >> 8) & 0xFF]) + s[3][x & 0xFF];
}

static void blowfish_encrypt_block(u32* left, u32* right) {
    u32 l = *left, r = *right;
    for (int i = 0; i < 16; i++) {
        l ^= blowfish_state.p[i];
        r ^= blowfish_f(l);
        u32 t = l;
        l = r;
        r = t;
    }
    u32 t = l;
    l = r;
    r = t;
    r ^= blowfish_state.p[16];
    l ^= blowfish_state.p[17];
    *left = l;
    *right = r;
}

static void blowfish_decrypt_block(u32* left, u32* right) {
    u32 l = *left, r = *right;
    for (int i = 17; i > 1; i--) {
        l ^= blowfish_state.p[i];
        r ^= blowfish_f(l);
        u32 t = l;
        l = r;
        r = t;
    }
    u32 t = l;
    l = r;
    r = t;
    r ^= blowfish_state.p[1];
    l ^= blowfish_state.p[0];
    *left = l;
    *right = r;
}

void blowfish_set_key(const u8* key, int len) {
    memcpy(blowfish_state.p, blowfish_init_p, sizeof(blowfish_state.p));
    memcpy(blowfish_state.s, blowfish_init_s, sizeof(blowfish_state.s));
    if (key == NULL || len < 1) return;
    int at = 0;
    for (int i = 0; i < 18; i++) {
        u32 word = 0;
        for (int k = 0; k < 4; k++) {
            word = (word << 8) | key[at];
            at = (at + 1) % len;
        }
        blowfish_state.p[i] ^= word;
    }
    u32 l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        blowfish_encrypt_block(&l, &r);
        blowfish_state.p[i] = l;
        blowfish_state.p[i + 1] = r;
    }
    for (int b = 0; b < 4; b++) {
        for (int i = 0; i < 256; i += 2) {
            blowfish_encrypt_block(&l, &r);
            blowfish_state.s[b][i] = l;
            blowfish_state.s[b][i + 1] = r;
        }
    }
}

static u32 load_le32(const u8* p) {
    return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

static void store_le32(u8* p, u32 v) {
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
    p[2] = (u8)(v >> 16);
    p[3] = (u8)(v >> 24);
}

void blowfish_decrypt_ecb(const u8* in, u8* out, u32 len) {
    // Only whole blocks: a trailing partial block is never read or written.
    for (u32 at = 0; at + 8 <= len; at += 8) {
        u32 l = load_le32(in + at);
        u32 r = load_le32(in + at + 4);
        blowfish_decrypt_block(&l, &r);
        store_le32(out + at, l);
        store_le32(out + at + 4, r);
    }
}
