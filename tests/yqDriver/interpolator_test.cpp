// The in-house pose interpolator: interpolation between samples, a short extrapolation past the newest.

#include <gtest/gtest.h>

#include <cmath>

#include "yqDriver/SE2Interpolator.h"

namespace {

// The samples run from 1000 to 1200 ms with x growing 0.02 every 20 ms, so each expected x is (t -
// 1000) / 1000: 1050 lies halfway between 0.04 and 0.06 and gives 0.05. Past the newest sample the
// same slope carries on up to 1300, and 1301 is refused.
TEST(SE2Interpolator, InterpolatesBetweenAndExtrapolatesShortlyPastTheNewest) {
    Com::SE2Interpolator interp(3000.0, 5, 1000.0);
    se::SE2 pose;
    double aux = 0;
    EXPECT_TRUE(interp.empty());
    EXPECT_FALSE(interp.get(0.0, pose, aux));
    for (int i = 0; i <= 10; ++i) interp.add(1000.0 + 20 * i, se::SE2(0.02 * i, 0.0, 0.0));
    struct Case {
        char const* label;
        double t;
        bool ok;
        double x;
    };
    Case const cases[] = {
        {"on a sample", 1040.0, true, 0.04},      {"between", 1050.0, true, 0.05},
        {"before the oldest", 999.0, false, 0.0}, {"newest", 1200.0, true, 0.2},
        {"50 ms past", 1250.0, true, 0.25},       {"100 ms past", 1300.0, true, 0.3},
        {"too far past", 1301.0, false, 0.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The pose starts at -9, a value no sample has, so a failed get that wrote to its output
        // would show.
        se::SE2 p(-9, -9, -9);
        EXPECT_EQ(interp.get(c.t, p, aux), c.ok);
        if (c.ok) {
            EXPECT_NEAR(p.x, c.x, 1e-9);
        } else {
            EXPECT_EQ(p.x, -9);
        }
    }
}

// 3.1 and -3.1 are only about 0.083 rad apart across pi, while a plain average of the two would
// give a heading of 0.
TEST(SE2Interpolator, HeadingTakesTheShorterArcAndOldSamplesGo) {
    Com::SE2Interpolator interp(3000.0, 5, 1000.0);
    interp.add(0.0, se::SE2(0, 0, 3.1));
    interp.add(100.0, se::SE2(0, 0, -3.1));
    se::SE2 p;
    double aux = 0;
    ASSERT_TRUE(interp.get(50.0, p, aux));
    // The halfway heading may come out as pi or -pi, which are the same direction, hence the
    // absolute value.
    EXPECT_NEAR(std::abs(p.theta), M_PI, 1e-9);
    // These samples reach 5100 ms, which leaves the query at 50 more than five seconds behind the
    // newest.
    for (int i = 1; i <= 100; ++i) interp.add(100.0 + 50 * i, se::SE2(i, 0, 0));
    EXPECT_FALSE(interp.get(50.0, p, aux)) << "older than the history span";
    interp.reset();
    EXPECT_TRUE(interp.empty());
}

TEST(SE2Interpolator, AGapInTheOdometryIsNotBridged) {
    Com::SE2Interpolator interp(3000.0, 5, 1000.0);
    interp.add(0.0, se::SE2(0, 0, 0));
    interp.add(1500.0, se::SE2(5, 0, 0));
    se::SE2 p;
    double aux = 0;
    EXPECT_FALSE(interp.get(700.0, p, aux));
    // A sample at an earlier time than the newest replaces the later ones.
    interp.add(1400.0, se::SE2(1, 0, 0));
    // The sample at 1400 displaces the one at 1500 but not the one at 0, which leaves two.
    EXPECT_EQ(interp.size(), 2u);
}

}  // namespace
