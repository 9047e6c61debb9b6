/*
 * Checks Base64, CRC-32, MD5 and Blowfish against fixed vectors, round trips and, for Blowfish,
 * OpenSSL's cipher. The Base64 tests call each function with a null output to get the length and
 * again with a buffer to write, and expect both calls to agree. CRC-32 and MD5 are also fed in
 * pieces, with the running value or context carried from call to call. The Blowfish calls take no
 * context, so a decrypt works with the key last set and each test sets its own first.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>

#include "foundation/base64.h"
#include "foundation/blowfish.h"
#include "foundation/crc32.h"
#include "foundation/md5.h"

namespace {

// ------------------------------------------------------------ Base64

TEST(Base64Encode, LengthsAndPadding) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        u32 len = (u32)strlen(c.in);
        u32 want = (u32)strlen(c.out);
        // A null output only counts. The longest result here is 8 characters, so buf[want] below
        // stays inside the 16 bytes.
        EXPECT_EQ(base64_encode(nullptr, (const u8*)c.in, len), want) << c.in;
        char buf[16];
        memset(buf, '#', sizeof buf);
        ASSERT_EQ(base64_encode(buf, (const u8*)c.in, len), want) << c.in;
        EXPECT_EQ(std::string(buf, want), c.out);
        EXPECT_EQ(buf[want], '#') << "nothing written past the groups";
    }
    // These 24 bits split into the sextets 62, 63, 62, 63, which reach the last two characters of
    // the alphabet.
    const u8 all[3] = {0xFB, 0xFF, 0xBF};
    char buf[4];
    ASSERT_EQ(base64_encode(buf, all, 3), 4u);
    EXPECT_EQ(std::string(buf, 4), "+/+/");
}

// Output grows from 3 bytes to 4 characters, so encoding front to back in one buffer would destroy
// input still to be read: with 6 bytes, the first group written covers bytes 0 to 3 and byte 3
// belongs to the second group.
TEST(Base64Encode, InPlaceMatchesSeparateBuffers) {
    for (u32 len = 0; len < 40; len++) {
        std::vector<u8> in(len);
        for (u32 i = 0; i < len; i++) in[i] = (u8)(i * 37 + 11);
        u32 out_len = base64_encode(nullptr, in.data(), len);
        // The extra element keeps data() non-null at length 0, where a null output would ask for
        // the count instead.
        std::vector<char> separate(out_len + 1);
        base64_encode(separate.data(), in.data(), len);
        std::vector<char> shared(out_len + 1);
        // An empty vector may give a null data(), which memcpy must not receive even for zero
        // bytes.
        if (len) memcpy(shared.data(), in.data(), len);
        ASSERT_EQ(base64_encode(shared.data(), (const u8*)shared.data(), len), out_len);
        EXPECT_EQ(std::string(shared.data(), out_len), std::string(separate.data(), out_len))
            << len;
    }
}

TEST(Base64Decode, AcceptedAndRefusedInputs) {
    // A result of 0 stands for empty input as well as refused input. An incomplete last group is
    // merely dropped, so "Zm9vZ" still gives 3 bytes, while a character outside the alphabet
    // refuses the whole input, so "Zm9v*" gives 0.
    struct {
        const char* in;
        u32 result;
        const char* bytes;  // expected output when result is not 0
    } cases[] = {
        {"", 0, ""},
        {"Zm9v", 3, "foo"},
        {"Zm9v\r\n", 3, "foo"},
        {"Zm\r\n9v", 3, "foo"},
        {"Zm9vYmFy", 6, "foobar"},
        {"Zg==", 1, "f"},
        {"Zm8=", 2, "fo"},
        {"Zg==\n", 1, "f"},
        {"Zg==Zg==", 0, ""},  // anything after a padded group
        {"Zm*v", 0, ""},      // outside the alphabet
        {"Zm9v*", 0, ""},
        {"Zm9vZ", 3, "foo"},  // an incomplete last group yields nothing
        {"Zm9vZm9", 3, "foo"},
        {"Zm", 0, ""},
        {"=Zg=", 0, ""},  // "=" only in the third and fourth place
        {"Z=g=", 0, ""},
        {"\r\n", 0, ""},
    };
    for (const auto& c : cases) {
        u32 len = (u32)strlen(c.in);
        EXPECT_EQ(base64_decode(nullptr, c.in, len), c.result) << c.in;
        u8 out[16];
        ASSERT_EQ(base64_decode(out, c.in, len), c.result) << c.in;
        if (c.result) {
            EXPECT_EQ(std::string((char*)out, c.result), c.bytes) << c.in;
        }
    }
}

TEST(Base64Decode, ReadsNoFurtherThanLen) {
    // The bytes beyond len would make the input invalid if they were read.
    const char text[] = "Zm9vYmFy*garbage";
    u8 out[8];
    EXPECT_EQ(base64_decode(out, text, 8), 6u);
    EXPECT_EQ(base64_decode(out, text, 4), 3u);
    // Length 9 takes in the '*', and the two good groups before it no longer count.
    EXPECT_EQ(base64_decode(out, text, 9), 0u);
}

TEST(Base64Decode, WritesNothingForInputItRefuses) {
    // Complete groups before the fault: a caller that counted 0 and
    // allocated nothing must find nothing written.
    for (const char* text : {"Zm9vYmFy*", "Zm9vYmEA=", "Zg==Zg==", "Zm9vYmFyZg==Zg=="}) {
        // The third text holds one valid byte before its fault and the last holds seven, so a
        // decoder that wrote while still checking would disturb the 0xAA fill.
        u8 out[16];
        memset(out, 0xAA, sizeof out);
        EXPECT_EQ(base64_decode(out, text, (u32)strlen(text)), 0u) << text;
        for (u8 b : out) EXPECT_EQ(b, 0xAA) << text;
    }
}

TEST(Base64, RoundTripsAllByteValues) {
    u8 in[256];
    for (int i = 0; i < 256; i++) in[i] = (u8)i;
    // 256 bytes make 86 groups of 4 characters, 344 in all, with no room for a terminator because
    // the encoder writes none.
    char enc[344];
    for (u32 len : {1u, 2u, 3u, 100u, 255u, 256u}) {
        u32 n = base64_encode(enc, in, len);
        u8 dec[256];
        ASSERT_EQ(base64_decode(dec, enc, n), len);
        EXPECT_EQ(memcmp(dec, in, len), 0);
    }
}

// ------------------------------------------------------------ CRC-32

TEST(Crc32, UninvertedStep) {
    // The value returned is the raw register, the complement of the usual CRC-32 of "abc",
    // 0x352441C2.
    EXPECT_EQ(crc32_update((const u8*)"abc", 3, 0xFFFFFFFF), 0xCADBBE3Du);
    EXPECT_EQ(crc32_update((const u8*)"abc", 0, 0x12345678), 0x12345678u);
    // Inverted at both ends it is the usual CRC-32.
    EXPECT_EQ(~crc32_update((const u8*)"123456789", 9, 0xFFFFFFFF), 0xCBF43926u);
    // Feeding in pieces gives the same value as one call.
    u32 a = crc32_update((const u8*)"1234", 4, 0xFFFFFFFF);
    // The value from the first piece goes in uninverted; only the last result is complemented.
    EXPECT_EQ(~crc32_update((const u8*)"56789", 5, a), 0xCBF43926u);
}

// ------------------------------------------------------------ MD5

std::string md5_hex(const std::string& data, size_t piece) {
    // Hashes data in updates of at most piece bytes. The piece must not be 0, or the loop would
    // not advance; empty data goes from init to final with no update.
    md5_ctx ctx;
    md5_init(&ctx);
    for (size_t at = 0; at < data.size(); at += piece) {
        size_t n = std::min(piece, data.size() - at);
        md5_update(&ctx, (const u8*)data.data() + at, (u32)n);
    }
    u8 digest[16];
    md5_final(digest, &ctx);
    char hex[33];
    memset(hex, 'x', sizeof hex);
    md5_to_hex(digest, hex);
    EXPECT_EQ(hex[32], '\0');
    return hex;
}

TEST(Md5, Rfc1321Vectors) {
    struct {
        const char* in;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        // Whole, byte by byte and in odd pieces that straddle blocks.
        for (size_t piece : {(size_t)1000, (size_t)1, (size_t)7, (size_t)63})
            EXPECT_EQ(md5_hex(c.in, piece), c.digest) << c.in << " piece " << piece;
    }
}

TEST(Md5, PaddingBoundaries) {
    // 55 bytes fit the length in the same block; 56 to 64 need another one.
    struct {
        // Padding adds one marker byte and an 8-byte length: 55 + 1 + 8 is exactly 64, while 56 +
        // 1 + 8 is 65 and spills over. At 64 the data fills its block and the padding takes a
        // whole one.
        size_t len;
        const char* digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {64, "014842d480b571495a4a0363793f7367"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5_hex(std::string(c.len, 'a'), 13), c.digest) << c.len;
}

TEST(Md5, FinalClearsTheContext) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, (const u8*)"abcdef", 6);
    u8 digest[16];
    md5_final(digest, &ctx);
    // The comparison covers the full struct, any alignment padding included, so both sides need
    // every byte zero.
    md5_ctx zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(Md5, BitCountCarriesIntoTheHighWord) {
    md5_ctx ctx;
    md5_init(&ctx);
    // The count is in bits. Two more bytes add 16, and 0xFFFFFFF8 + 16 is 2^32 + 8, leaving 8 in
    // the low word and 1 carried. Setting the field avoids hashing half a gigabyte.
    ctx.count_lo = 0xFFFFFFF8u;  // one byte short of 2^29 bytes
    md5_update(&ctx, (const u8*)"ab", 2);
    EXPECT_EQ(ctx.count_hi, 1u);
    EXPECT_EQ(ctx.count_lo, 8u);
}

// ------------------------------------------------------------ Blowfish

// Encrypts with the reference cipher on halves read little-endian: the
// reference reads them big-endian, so each half is byte-swapped around it.
void reference_encrypt_le(const BF_KEY* key, const u8* in, u8* out, size_t len) {
    for (size_t at = 0; at + 8 <= len; at += 8) {
        u8 swapped[8];
        // The index reverses each half: i = 0 to 3 reads bytes 3 to 0, and i = 4 to 7 reads bytes
        // 7 to 4. The mapping is its own inverse, so the same expression puts the result back.
        for (int i = 0; i < 8; i++) swapped[i] = in[at + (i / 4) * 4 + 3 - i % 4];
        u8 enc[8];
        BF_ecb_encrypt(swapped, enc, key, BF_ENCRYPT);
        for (int i = 0; i < 8; i++) out[at + (i / 4) * 4 + 3 - i % 4] = enc[i];
    }
}

TEST(Blowfish, DecryptsWhatTheReferenceEncryptsWithLittleEndianHalves) {
    std::vector<std::vector<u8>> keys = {
        {0x00},
        std::vector<u8>(8, 0xFF),
        {'T', 'e', 's', 't', 'K', 'e', 'y'},
    };
    // 56 bytes is the longest key Blowfish takes, 448 bits.
    std::vector<u8> long_key(56);
    for (size_t i = 0; i < long_key.size(); i++) long_key[i] = (u8)(i * 29 + 3);
    keys.push_back(long_key);
    for (const auto& key : keys) {
        BF_KEY ref;
        BF_set_key(&ref, (int)key.size(), key.data());
        u8 plain[64];
        for (int i = 0; i < 64; i++) plain[i] = (u8)(i * 7 + key.size());
        u8 cipher[64];
        reference_encrypt_le(&ref, plain, cipher, sizeof plain);
        // Replaces the key left by the previous round, so it has to come before both decrypts.
        blowfish_set_key(key.data(), (int)key.size());
        u8 out[64];
        // The separate output comes first because the in-place call overwrites cipher.
        blowfish_decrypt_ecb(cipher, out, sizeof cipher);
        EXPECT_EQ(memcmp(out, plain, sizeof plain), 0) << "key length " << key.size();
        // In place gives the same bytes.
        blowfish_decrypt_ecb(cipher, cipher, sizeof cipher);
        EXPECT_EQ(memcmp(cipher, plain, sizeof plain), 0);
    }
}

TEST(Blowfish, BlockHalvesAreLittleEndian) {
    // Published vector (key 00..00, plain 00..00 -> 4EF997456198DD78) with
    // each 32-bit half stored in little-endian order.
    u8 key[8] = {0};
    blowfish_set_key(key, 8);
    // The halves 4EF99745 and 6198DD78, each with its bytes reversed.
    const u8 cipher[8] = {0x45, 0x97, 0xF9, 0x4E, 0x78, 0xDD, 0x98, 0x61};
    u8 out[8];
    blowfish_decrypt_ecb(cipher, out, 8);
    const u8 zero[8] = {0};
    EXPECT_EQ(memcmp(out, zero, 8), 0);
}

TEST(Blowfish, LeavesATrailingPartialBlockAlone) {
    u8 key[4] = {1, 2, 3, 4};
    blowfish_set_key(key, 4);
    u8 buf[12];
    memset(buf, 0xAB, sizeof buf);
    blowfish_decrypt_ecb(buf, buf, 11);
    // Of the 11 bytes passed, 8 form a block. Bytes 8 to 10 are the partial one and byte 11 lies
    // past the length; the fill must survive in both.
    for (int i = 8; i < 12; i++) EXPECT_EQ(buf[i], 0xAB) << i;
}

}  // namespace

#pragma GCC diagnostic pop
