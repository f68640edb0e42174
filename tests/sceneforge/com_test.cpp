// The Com helpers the camera localizers use: degree conversion, clamping, angle wrapping and zone
// containment.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "sceneforge/Com/DateTime.h"
#include "sceneforge/Com/Math.h"
#include "sceneforge/Com/Polygon.h"

using Com::Math;

TEST(SdkVisualLayer, RadiansUsesTheLibrarysPiAndKeepsInfinity) {
    EXPECT_EQ(Math::radians(180.0), 3.1415926535897);
    EXPECT_NE(Math::radians(180.0), M_PI);
    EXPECT_DOUBLE_EQ(Math::radians(90.0), 90.0 * 3.1415926535897 / 180.0);
    EXPECT_EQ(Math::radians(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_NEAR(Math::degrees(Math::radians(37.5)), 37.5, 1e-12);
}

TEST(SdkVisualLayer, ClampTakesTheBoundsInEitherOrder) {
    struct Case {
        char const* label;
        double x, a, b, expected;
    };
    for (Case const& c : {Case{"above swapped bounds", 15, 10, 0, 10}, Case{"below swapped bounds", -5, 10, 0, 0},
                          Case{"inside swapped bounds", 3, 10, 0, 3}, Case{"above ordered bounds", 15, 0, 10, 10},
                          Case{"interval of the sanity check", 86400001, 10, 86400000, 86400000}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Math::clamp(c.x, c.a, c.b), c.expected);
    }
}

TEST(SdkVisualLayer, NormAngWrapsIntoHalfOpenRanges) {
    double const pi = 3.1415926535897, two_pi = 6.2831853071794;
    struct Case {
        char const* label;
        double angle;
        bool centered;
        double period, expected;
    };
    for (Case const& c :
         {Case{"+pi centred maps to -pi", pi, true, two_pi, -pi}, Case{"-pi centred stays", -pi, true, two_pi, -pi},
          Case{"+pi uncentred stays", pi, false, two_pi, pi}, Case{"-pi uncentred maps to +pi", -pi, false, two_pi, pi},
          Case{"-0.1 uncentred", -0.1, false, two_pi, two_pi - 0.1},
          Case{"3 turns and a bit", 3 * two_pi + 0.5, true, two_pi, 0.5},
          Case{"line inclination period", 2.0, true, pi, 2.0 - pi}}) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(Math::normAng(c.angle, c.centered, c.period), c.expected, 1e-12);
    }
}

TEST(SdkVisualLayer, PolygonContainsConvexAndConcaveZones) {
    using V = Eigen::Vector2d;
    struct Case {
        char const* label;
        V p;
        bool inside;
    };
    // The unit square, listed clockwise: edges are turned counter-clockwise, edges count as inside.
    Com::Polygon const square({V(0, 0), V(0, 1), V(1, 1), V(1, 0)});
    EXPECT_TRUE(square.isConvex());
    EXPECT_EQ(square.vertices.front(), V(0, 1));
    for (Case const& c : {Case{"centre", V(0.5, 0.5), true}, Case{"on an edge", V(1, 0.5), true},
                          Case{"outside", V(1.5, 0.5), false}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(square.contains(c.p), c.inside);
    }
    // An L-shaped zone (concave at (1, 1)): every point of the drawn area is inside, also beyond the notch.
    Com::Polygon const ell({V(0, 0), V(2, 0), V(2, 1), V(1, 1), V(1, 2), V(0, 2)});
    EXPECT_FALSE(ell.isConvex());
    for (Case const& c : {Case{"foot of the L", V(1.5, 0.5), true}, Case{"upright of the L", V(0.5, 1.5), true},
                          Case{"corner square", V(0.5, 0.5), true}, Case{"in the notch", V(1.5, 1.5), false},
                          Case{"on the notch edge", V(1.5, 1.0), true}, Case{"far outside", V(-1, 0.5), false}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ell.contains(c.p), c.inside);
    }
    // A dart (four corners, one reflex) as a camera-control zone is drawn.
    Com::Polygon const dart({V(0, 0), V(4, 2), V(0, 4), V(1, 2)});
    EXPECT_TRUE(dart.contains(V(2, 2)));
    EXPECT_TRUE(dart.contains(V(0.8, 1.0)));  // beside the reflex corner, still inside the dart
    EXPECT_FALSE(dart.contains(V(0.5, 2)));   // in the dart's notch
    std::ostringstream os;
    os << Com::Polygon({V(0, 0), V(1, 0), V(1, 1)});
    EXPECT_EQ(os.str(), "Polygon: [(0,0)(1,0)(1,1)]");
    // No corners: the tiny square about the origin; one corner: every point.
    EXPECT_TRUE(Com::Polygon({}).contains(V(1e-6, 1e-6)));
    EXPECT_FALSE(Com::Polygon({}).contains(V(1e-5, 0)));
    EXPECT_TRUE(Com::Polygon({V(3, 3)}).contains(V(-7, 9)));
}

namespace {
int64_t fixedClock() { return 123456789; }
}  // namespace

TEST(SdkVisualLayer, TimestampFollowsAnInstalledClock) {
    int64_t const before = Com::DateTime::getTimestamp();
    EXPECT_GT(before, 1500000000000);  // wall clock in milliseconds
    Com::DateTime::setClockSource(&fixedClock);
    EXPECT_EQ(Com::DateTime::getTimestamp(), 123456789);
    Com::DateTime::setClockSource(nullptr);
    EXPECT_GE(Com::DateTime::getTimestamp(), before);
}
