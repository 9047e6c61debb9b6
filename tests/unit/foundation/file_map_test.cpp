#include <gtest/gtest.h>

#include <string>

#include "foundation/file_map.h"
#include "platform/platform.h"
#include "support/scratch_dir.h"
#include "tarvex.h"

TEST(FileMap, MapsTheWholeFile) {
    ScratchDir dir;
    write_file(dir.path("f"), "mapped content");
    for (u32 flags : {(u32)FILE_MAP_READ, (u32)(FILE_MAP_READ | FILE_MAP_EXCLUSIVE)}) {
        file_map* map = nullptr;
        ASSERT_EQ(0u, file_map_open(dir.wpath("f").c_str(), flags, &map));
        ASSERT_NE(nullptr, map);
        EXPECT_EQ(14u, map->size);
        EXPECT_EQ("mapped content", std::string((const char*)map->view, map->size));
        EXPECT_EQ(0u, file_map_close(map));
    }
    EXPECT_EQ(0u, file_map_close(nullptr));
}

TEST(FileMap, WritableViewReachesTheFile) {
    ScratchDir dir;
    write_file(dir.path("f"), "abc");
    file_map* map = nullptr;
    ASSERT_EQ(0u, file_map_open(dir.wpath("f").c_str(), FILE_MAP_READ | FILE_MAP_WRITE, &map));
    ((char*)map->view)[1] = 'B';
    file_map_close(map);
    EXPECT_EQ("aBc", read_file(dir.path("f")));
}

TEST(FileMap, Failures) {
    ScratchDir dir;
    write_file(dir.path("f"), "x");
    write_file(dir.path("empty"), "");
    make_dir(dir.path("folder"));
    struct {
        std::string name;
        u32 flags;
        u32 rc;
    } cases[] = {
        {"missing", FILE_MAP_READ, TARVEX_ENOENT},
        {"empty", FILE_MAP_READ, TARVEX_EMAP},  // 0 bytes cannot be mapped
        {"folder", FILE_MAP_READ, TARVEX_EACCES},
        {"f", 0, TARVEX_EINVAL},
        {"f", FILE_MAP_EXECUTE, TARVEX_EINVAL},
        {"f", FILE_MAP_EXCLUSIVE, TARVEX_EINVAL},
    };
    for (const auto& c : cases) {
        file_map* map = (file_map*)1;
        EXPECT_EQ(c.rc, file_map_open(dir.wpath(c.name).c_str(), c.flags, &map)) << c.name;
        EXPECT_EQ(nullptr, map) << c.name;
    }
    EXPECT_EQ((u32)TARVEX_EINVAL, file_map_open(dir.wpath("f").c_str(), FILE_MAP_READ, nullptr));
}
