// The bounded growable buffer: its cap, its growth, its hand-over, wiping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/growbuf.h"
#include "foundation/testing.h"
#include "tarvex.h"

namespace {

struct Buf {
    growbuf b;
    Buf(u64 limit, u32 flags = 0) { growbuf_init(&b, limit, flags); }
    ~Buf() { growbuf_free(&b); }
    std::string text() const {
        return b.data ? std::string((const char*)b.data, b.length) : std::string();
    }
};

// The cap holds however the bytes arrive: up to the limit every append
// succeeds, the one that would pass it fails and leaves the buffer as it was.
TEST(Growbuf, LimitIsExactAndAFailedAppendChangesNothing) {
    const u64 limit = 10000;
    for (u64 piece : {1ull, 7ull, 4096ull, 10000ull}) {
        Buf buf(limit);
        std::string expect;
        u64 i = 0;
        while (expect.size() + piece <= limit) {
            std::string p(piece, (char)('a' + i++ % 26));
            ASSERT_EQ(growbuf_append(&buf.b, p.data(), p.size()), (u32)TARVEX_OK) << piece;
            expect += p;
        }
        u64 capacity = buf.b.capacity;
        std::string over(limit - expect.size() + 1, 'z');
        EXPECT_EQ(growbuf_append(&buf.b, over.data(), over.size()), (u32)TARVEX_EOVERFLOW) << piece;
        EXPECT_EQ(buf.text(), expect) << piece;
        EXPECT_EQ(buf.b.capacity, capacity) << piece;
        EXPECT_LE(buf.b.capacity, limit) << piece;
        EXPECT_EQ(buf.b.data[buf.b.length], 0) << piece;
    }
    // A count that would wrap the 64-bit sum is an overflow, not a small append.
    Buf buf(100);
    ASSERT_EQ(growbuf_append_text(&buf.b, "abc"), (u32)TARVEX_OK);
    EXPECT_EQ(growbuf_make_room(&buf.b, ~0ull - 1), (u32)TARVEX_EOVERFLOW);
    EXPECT_EQ(growbuf_reserve(&buf.b, 101), (u32)TARVEX_EOVERFLOW);
    EXPECT_EQ(buf.text(), "abc");
}

// Byte by byte, a megabyte costs a logarithmic number of enlargements, and
// the bytes stay followed by a zero byte throughout.
TEST(Growbuf, GrowsGeometrically) {
    Buf buf(64u << 20);
    u64 last = 0;
    int enlargements = 0;
    for (u32 i = 0; i < (1u << 20); i++) {
        char c = (char)('a' + i % 26);
        ASSERT_EQ(growbuf_append(&buf.b, &c, 1), (u32)TARVEX_OK);
        if (buf.b.capacity != last) {
            enlargements++;
            last = buf.b.capacity;
        }
        ASSERT_EQ(buf.b.data[buf.b.length], 0);
    }
    EXPECT_LT(enlargements, 12);
    EXPECT_EQ(buf.b.length, 1u << 20);
    EXPECT_EQ(buf.b.data[12345], (u8)('a' + 12345 % 26));
}

// A size known in advance is reserved exactly and appending within it does
// not move the bytes; take hands them over and leaves an empty buffer that
// keeps its limit.
TEST(Growbuf, ReserveTakeAndReuse) {
    Buf buf(1000);
    ASSERT_EQ(growbuf_reserve(&buf.b, 600), (u32)TARVEX_OK);
    EXPECT_EQ(buf.b.capacity, 600u);
    u8* at = buf.b.data;
    std::string text(600, 'q');
    ASSERT_EQ(growbuf_append(&buf.b, text.data(), text.size()), (u32)TARVEX_OK);
    EXPECT_EQ(buf.b.data, at);
    // The next append grows only to the limit.
    ASSERT_EQ(growbuf_append(&buf.b, "x", 1), (u32)TARVEX_OK);
    EXPECT_EQ(buf.b.capacity, 1000u);

    u64 length = 0;
    u8* data = growbuf_take(&buf.b, &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 601u);
    EXPECT_EQ(data[601], 0);
    free(data);
    EXPECT_EQ(buf.b.data, nullptr);
    EXPECT_EQ(buf.b.length, 0u);
    EXPECT_EQ(growbuf_take(&buf.b, &length), nullptr);
    EXPECT_EQ(length, 0u);
    std::string full(1000, 'r');
    ASSERT_EQ(growbuf_append(&buf.b, full.data(), full.size()), (u32)TARVEX_OK);
    EXPECT_EQ(growbuf_append(&buf.b, "x", 1), (u32)TARVEX_EOVERFLOW);
}

// What a buffer gives back, on growth and on free, the test's release
// function sees before it frees it.
std::vector<std::string> released;

void keep_released(void* block, u64 size) {
    released.emplace_back((const char*)block, (size_t)size);
    free(block);
}

bool holds(const std::string& block, const char* text) {
    return block.find(text) != std::string::npos;
}

// A wiping buffer gives back only zeros, the block it leaves on growth
// included; a plain one gives back its bytes as they were.
TEST(Growbuf, WipeZeroesWhatItGivesBack) {
    const char secret[] = "Proxy-Authorization: Basic c2VjcmV0";
    for (u32 flags : {0u, (u32)GROWBUF_WIPE}) {
        released.clear();
        growbuf_test_set_release(keep_released);
        growbuf b;
        growbuf_init(&b, 1 << 20, flags);
        ASSERT_EQ(growbuf_reserve(&b, sizeof secret), (u32)TARVEX_OK);
        ASSERT_EQ(growbuf_append(&b, secret, sizeof secret - 1), (u32)TARVEX_OK);
        std::string more(5000, 'm');
        ASSERT_EQ(growbuf_append(&b, more.data(), more.size()), (u32)TARVEX_OK);  // grows
        growbuf_free(&b);
        growbuf_test_set_release(nullptr);
        // A plain buffer grows in place with realloc: only its free is seen.
        ASSERT_EQ(released.size(), (flags & GROWBUF_WIPE) ? 2u : 1u) << flags;
        if (flags & GROWBUF_WIPE) {
            EXPECT_EQ(released[0].size(), sizeof secret + 1);
        }
        for (const std::string& block : released) {
            if (flags & GROWBUF_WIPE) {
                EXPECT_EQ(block, std::string(block.size(), '\0'));
            } else {
                EXPECT_TRUE(holds(block, secret));
            }
        }
    }
}

}  // namespace
