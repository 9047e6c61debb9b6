// Milliseconds as a time-out record.
#include <gtest/gtest.h>

#include "foundation/time_value.h"

namespace {

TEST(TimeValue, MillisecondsSplitIntoSecondsAndMicroseconds) {
    struct {
        u64 ms;
        long sec;
        long usec;
    } cases[] = {
        {0, 0, 0},
        {1, 0, 1000},
        {999, 0, 999000},
        {1000, 1, 0},
        {2500, 2, 500000},
        {900000, 900, 0},
        {0xFFFFFFFFull, 4294967, 295000},
    };
    for (auto& t : cases) {
        struct timeval tv = timeval_from_ms(t.ms);
        EXPECT_EQ((long)tv.tv_sec, t.sec) << t.ms;
        EXPECT_EQ((long)tv.tv_usec, t.usec) << t.ms;
    }
}

}  // namespace
