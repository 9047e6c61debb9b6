#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "foundation/path.h"
#include "platform/platform.h"
#include "tarvex.h"
#include "support/wide_string.h"

struct extension_case {
    std::string path, extension, expected;
};

static const extension_case kCases[] = {
    {"lib.dll", "ini", "lib.ini"},
    {"C:\\app.d\\lib", "ini", "C:\\app.d\\lib.ini"},  // a dot in a folder name
    {"/opt/app.d/lib", "ini", "/opt/app.d/lib.ini"},
    {"lib.", "ini", "lib.ini"},
    {"lib", "ini", "lib.ini"},
    {"a.tar.gz", "uuid", "a.tar.uuid"},  // only the last extension goes
    {"C:\\dir\\tarvex.ini", "client_id", "C:\\dir\\tarvex.client_id"},
    {"dir/", "ipv4", "dir/.ipv4"},
    {".hidden", "ini", ".ini"},
    {"x.longextension", "a", "x.a"},
};

static wide_string widen(const std::string& s) { return wide_string(s.begin(), s.end()); }

TEST(PathReplaceExtension, NarrowAndWideAgree) {
    for (const extension_case& c : kCases) {
        char* out = nullptr;
        ASSERT_EQ(0u, path_replace_extension(&out, c.path.c_str(), c.extension.c_str())) << c.path;
        EXPECT_EQ(c.expected, out);
        free(out);

        os_wchar* wout = nullptr;
        wide_string wp = widen(c.path), we = widen(c.extension);
        ASSERT_EQ(0u, path_replace_extension_w(&wout, wp.c_str(), we.c_str())) << c.path;
        EXPECT_EQ(widen(c.expected), wide_string(wout));
        free(wout);
    }
}

TEST(PathReplaceExtension, BadArguments) {
    char* out = (char*)"stale";
    EXPECT_EQ((u32)TARVEX_EINVAL, path_replace_extension(&out, "", "ini"));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ((u32)TARVEX_EINVAL, path_replace_extension(&out, "lib.dll", ""));
    EXPECT_EQ((u32)TARVEX_EINVAL, path_replace_extension(&out, nullptr, "ini"));
    EXPECT_EQ((u32)TARVEX_EINVAL, path_replace_extension(&out, "lib", nullptr));
    EXPECT_EQ((u32)TARVEX_EINVAL, path_replace_extension(nullptr, "lib", "ini"));
    os_wchar* wout = nullptr;
    EXPECT_EQ((u32)TARVEX_EINVAL, path_replace_extension_w(&wout, OS_W(""), OS_W("ini")));
    EXPECT_EQ(nullptr, wout);
}
