#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "platform/platform.h"

TEST(Utf8ToWide, ValidTextAndLengthConventions) {
    // "aé€😀": one, two, three and four bytes.
    const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const os_wchar expected[] = {u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0};
    EXPECT_EQ(6, os_utf8_to_wide(text, -1, nullptr, 0));  // -1 counts the NUL
    EXPECT_EQ(5, os_utf8_to_wide(text, 10, nullptr, 0));
    os_wchar out[8];
    ASSERT_EQ(6, os_utf8_to_wide(text, -1, out, 8));
    EXPECT_EQ(0, memcmp(expected, out, sizeof(expected)));

    os_set_last_error(0);
    EXPECT_EQ(0, os_utf8_to_wide(text, -1, out, 5));  // one unit short
    EXPECT_EQ(122u, os_last_error());
    os_set_last_error(0);
    EXPECT_EQ(0, os_utf8_to_wide(text, 0, out, 8));
    EXPECT_EQ(87u, os_last_error());
}

TEST(Utf8ToWide, InvalidSequencesFail) {
    const std::string cases[] = {
        "\x80",              // a continuation byte alone
        "\xC0\x80",          // overlong NUL
        "\xC1\xBF",          // overlong
        "\xE0\x80\xAF",      // overlong three-byte
        "\xF0\x80\x80\xAF",  // overlong four-byte
        "\xED\xA0\x80",      // an encoded high surrogate
        "\xED\xBF\xBF",      // an encoded low surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF5\x80\x80\x80",
        "\xFE",
        "\xFF",
        "ab\xE2\x82",    // cut short at the end
        "\xE2\x28\xA1",  // a bad continuation
    };
    for (const std::string& c : cases) {
        os_wchar out[16];
        os_set_last_error(0);
        EXPECT_EQ(0, os_utf8_to_wide(c.c_str(), -1, nullptr, 0)) << testing::PrintToString(c);
        EXPECT_EQ(1113u, os_last_error());
        EXPECT_EQ(0, os_utf8_to_wide(c.c_str(), (int)c.size(), out, 16));
    }
    // The boundaries just inside the valid ranges pass.
    EXPECT_EQ(2, os_utf8_to_wide("\xED\x9F\xBF", -1, nullptr, 0));      // U+D7FF
    EXPECT_EQ(3, os_utf8_to_wide("\xF4\x8F\xBF\xBF", -1, nullptr, 0));  // U+10FFFF
    EXPECT_EQ(2, os_utf8_to_wide("\xE0\xA0\x80", -1, nullptr, 0));      // U+0800
}

TEST(WideToUtf8, RoundTripAndLoneSurrogates) {
    const os_wchar text[] = {u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0};
    char out[16];
    ASSERT_EQ(11, os_wide_to_utf8(text, -1, out, sizeof(out)));
    EXPECT_STREQ("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", out);
    EXPECT_EQ(5u, os_wcslen(text));
    os_set_last_error(0);
    EXPECT_EQ(0, os_wide_to_utf8(text, -1, out, 10));
    EXPECT_EQ(122u, os_last_error());

    const os_wchar lone[][3] = {{0xD83D, u'a', 0}, {0xDE00, 0, 0}, {u'a', 0xD800, 0}};
    for (const auto& l : lone) {
        os_set_last_error(0);
        EXPECT_EQ(0, os_wide_to_utf8(l, -1, nullptr, 0));
        EXPECT_EQ(1113u, os_last_error());
    }
}
