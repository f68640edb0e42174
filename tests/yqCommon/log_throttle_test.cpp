// The rate limit of repeated log lines, driven by the times a caller's clock would give.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "yqCommon/LogThrottle.h"

namespace {

TEST(LogThrottle, FirstLinesPassThenOnePerIntervalWithTheCountHeldBack) {
    struct Step {
        char const* label;
        std::int64_t nowMs;
        bool passes;
        std::uint64_t held;  // when it passes
    };
    std::vector<Step> const steps{
        {"first line", 1000, true, 0},
        {"second line of the burst", 1001, true, 0},
        {"third line of the burst", 1002, true, 0},
        {"past the burst", 1003, false, 0},
        {"still within the interval", 5999, false, 0},
        {"the interval has passed", 6000, true, 2},
        {"a second window has a burst of its own", 6001, true, 0},
        {"", 6002, true, 0},
        {"held in the second window", 6003, false, 0},
        {"a long silence", 60000, true, 1},
    };
    // With an interval of 5000 ms and a burst of 3, the lines at 1000 to 1002 pass, and those at
    // 1003 and 5999 are held. At 6000 the difference is exactly 5000, so that line passes, reports
    // 2 and opens a new window with its own burst.
    common::LogThrottle throttle(5000, 3);
    for (Step const& s : steps) {
        SCOPED_TRACE(s.label);
        // The start value 99 appears in no step, so an expected 0 shows that pass() really wrote
        // the count.
        std::uint64_t held = 99;
        EXPECT_EQ(throttle.pass(s.nowMs, held), s.passes);
        if (s.passes) {
            EXPECT_EQ(held, s.held);
        }
    }
}

TEST(LogThrottle, WithoutABurstOneLinePassesPerInterval) {
    common::LogThrottle throttle(1000);
    std::uint64_t held = 0;
    EXPECT_TRUE(throttle.pass(0, held));
    // The 999 calls at 1 to 999 ms are held back; the one at 1000 passes because the interval
    // counts as over when it is exactly reached.
    for (int t = 1; t < 1000; ++t) EXPECT_FALSE(throttle.pass(t, held));
    EXPECT_TRUE(throttle.pass(1000, held));
    EXPECT_EQ(held, 999u);
}

// A count of zero leaves the text unchanged, so callers can use the function for lines that follow
// no gap.
TEST(LogThrottle, TheLineSaysHowManyWereHeldBack) {
    EXPECT_EQ(common::LogThrottle::withHeld("frame dropped", 0), "frame dropped");
    EXPECT_EQ(common::LogThrottle::withHeld("frame dropped", 41), "frame dropped (41 more like it since the last one)");
}

}  // namespace
