#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "foundation/text.h"
#include "tarvex.h"
#include "support/wide_string.h"

TEST(Utf8ToWideDup, ConvertsWithTheNul) {
    os_wchar* empty = utf8_to_wide_dup("");
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, empty[0]);
    free(empty);

    os_wchar* w = file_path_utf8_to_wide("/tmp/d\xC3\xA9j\xC3\xA0/\xF0\x9F\x98\x80.ini");
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(wide_string(OS_W("/tmp/d\u00e9j\u00e0/\U0001F600.ini")), wide_string(w));
    free(w);
}

TEST(Utf8ToWideDup, InvalidTextGivesNull) {
    const char* cases[] = {"ab\xFF", "\xC0\xAF", "\xED\xA0\x80", "x\xE2\x82", nullptr};
    for (const char* c : cases) {
        EXPECT_EQ(nullptr, utf8_to_wide_dup(c));
        EXPECT_EQ(nullptr, file_path_utf8_to_wide(c));
    }
}

TEST(BufPrintf, FitsOrIsCut) {
    char buf[6];
    size_t written = 99;
    EXPECT_EQ(0u, buf_printf(buf, sizeof(buf), &written, "%s", "abcde"));  // size - 1
    EXPECT_EQ(5u, written);
    EXPECT_STREQ("abcde", buf);

    EXPECT_EQ((u32)TARVEX_EOVERFLOW, buf_printf(buf, sizeof(buf), &written, "%d%s", 12, "3456"));
    EXPECT_EQ(sizeof(buf), written);
    EXPECT_STREQ("12345", buf);  // cut to size - 1 characters and a NUL

    EXPECT_EQ(0u, buf_printf(buf, sizeof(buf), nullptr, "%u", 7u));
    EXPECT_STREQ("7", buf);
    EXPECT_EQ(0u, buf_printf(buf, 1, &written, "%s", ""));
    EXPECT_EQ(0u, written);
}

TEST(BufPrintf, SizeZeroTouchesNothing) {
    char buf[4] = {'k', 'e', 'e', 'p'};
    size_t written = 42;
    EXPECT_EQ((u32)TARVEX_EINVAL, buf_printf(buf, 0, &written, "%s", "x"));
    EXPECT_EQ(42u, written);
    EXPECT_EQ('k', buf[0]);
}
