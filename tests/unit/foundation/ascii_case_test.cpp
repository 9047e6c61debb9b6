// ASCII case folding and the comparisons on it.
#include <gtest/gtest.h>

#include "foundation/ascii_case.h"

namespace {

TEST(AsciiCase, FoldingIsAsciiOnly) {
    EXPECT_EQ(ascii_toupper('a'), 'A');
    EXPECT_EQ(ascii_toupper('z'), 'Z');
    EXPECT_EQ(ascii_toupper('{'), '{');
    EXPECT_EQ(ascii_toupper('`'), '`');
    EXPECT_EQ(ascii_toupper((char)0xE4), (char)0xE4);
    EXPECT_TRUE(ascii_equal_nocase("Host.Test", "hOST.tEST"));
    EXPECT_FALSE(ascii_equal_nocase("host.test", "host.tes"));
    // '[' and '{' differ by the case bit but are not letters.
    EXPECT_FALSE(ascii_equal_nocase("[", "{"));
    EXPECT_TRUE(ascii_nequal_nocase("abc", "ABD", 2));
    EXPECT_FALSE(ascii_nequal_nocase("abc", "ABD", 3));
    EXPECT_TRUE(ascii_nequal_nocase("ab", "AB", 5));
    EXPECT_FALSE(ascii_nequal_nocase("ab", "ABC", 5));
}

// A span compares whole: neither a prefix of the word nor one with a NUL
// inside counts.
TEST(AsciiCase, SpanMustBeTheWholeWord) {
    const char bytes[] = {'G', 'z', 'I', 'p', 0, 'x'};
    EXPECT_TRUE(ascii_span_equal_nocase(bytes, 4, "gzip"));
    EXPECT_FALSE(ascii_span_equal_nocase(bytes, 3, "gzip"));
    EXPECT_FALSE(ascii_span_equal_nocase(bytes, 5, "gzip"));
    EXPECT_FALSE(ascii_span_equal_nocase(bytes, 4, "gzipx"));
    EXPECT_TRUE(ascii_span_equal_nocase(bytes, 0, ""));
}

}  // namespace
