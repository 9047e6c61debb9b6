#include <gtest/gtest.h>
#include "tarvex.h"
TEST(Smoke, TextOfUnknownCode) { EXPECT_STREQ("?", tarvex_text(99999)); }
