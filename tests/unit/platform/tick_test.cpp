#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/testing.h"

TEST(Tick, OffsetWrapsAndDifferencesStayRight) {
    // Place the tick 40 ms before the wrap, then let it pass the wrap.
    u32 now = os_tick();
    os_tick_set_offset(0xFFFFFFFFu - 40u - now);
    u32 before = os_tick();
    os_sleep_ms(100);
    u32 after = os_tick();
    os_tick_set_offset(0);
    EXPECT_GT(before, 0xFFFFFF00u);
    EXPECT_LT(after, before);      // the count wrapped
    u32 elapsed = after - before;  // modular difference
    EXPECT_GE(elapsed, 100u);
    EXPECT_LT(elapsed, 60000u);
}
