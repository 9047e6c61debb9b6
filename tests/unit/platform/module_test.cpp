// Checks of the posix backend.
#if !defined(_WIN32)
#  include <gtest/gtest.h>
#  include <limits.h>
#  include <stdlib.h>

#  include <string>

#  include "platform/platform.h"

// The test binary links the library's code statically, so the module that
// holds it is the test executable itself.
TEST(ModulePath, NamesTheFileThatHoldsTheCode) {
    char* exe = realpath("/proc/self/exe", nullptr);
    ASSERT_NE(nullptr, exe);
    std::string expected = exe;
    free(exe);

    os_wchar buf[PATH_MAX];
    u32 n = os_module_path(buf, PATH_MAX);
    ASSERT_GT(n, 0u);
    char narrow[PATH_MAX * 3];
    ASSERT_GT(os_wide_to_utf8(buf, -1, narrow, sizeof(narrow)), 0);
    EXPECT_EQ(expected, narrow);
    EXPECT_EQ(expected.size(), n);

    // Cut short: cap - 1 units and a NUL, and cap returned.
    os_wchar small[5];
    os_set_last_error(0);
    EXPECT_EQ(5u, os_module_path(small, 5));
    EXPECT_EQ(122u, os_last_error());
    EXPECT_EQ(0, small[4]);
    EXPECT_EQ(buf[3], small[3]);
}
#endif
