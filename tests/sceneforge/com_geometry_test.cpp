// Segments of the Com library: the fields a Line2D computes, projections and distances, crossings,
// the area integrals and clipping to a rectangle, and the text forms.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "sceneforge/Com/Line2D.h"

namespace {

using V = Eigen::Vector2d;
using Com::Line2D;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Distance from p to the segment a-b, written apart from the library as the test's own reference.
double referenceSegmentDistance(V const& p, V const& a, V const& b) {
    V const d = b - a;
    double const l2 = d.squaredNorm();
    if (l2 == 0.0) return (p - a).norm();
    double const t = std::clamp((p - a).dot(d) / l2, 0.0, 1.0);
    return (p - (a + t * d)).norm();
}

// Mean over s of the distance to o, by the midpoint rule with many samples.
double referenceMeanDistance(V const& s1, V const& s2, V const& o1, V const& o2) {
    int const n = 20000;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        double const t = (i + 0.5) / n;
        sum += referenceSegmentDistance(s1 + t * (s2 - s1), o1, o2);
    }
    return sum / n;
}

}  // namespace

TEST(ComUtils, ZeroLengthLineIsVerticalAndDegenerate) {
    Line2D const z(V(0, 0), V(0, 0));
    EXPECT_EQ(z.len, 0.0);
    EXPECT_EQ(z.direct, V(0, 0));
    EXPECT_TRUE(z.isVertical());
    EXPECT_EQ(z.angle, 1.57079632679485);
    EXPECT_EQ(z.slope, kInfinity);
    EXPECT_EQ(z.intercept, kInfinity);
    EXPECT_EQ(z.distFromPnt(V(3, 4)), 5.0);
    Line2D const other(V(1, 2), V(4, -1));
    EXPECT_EQ(z.deltaAngle(other), 0.0);
    EXPECT_EQ(other.deltaAngle(z), 0.0);
    EXPECT_TRUE(z.isParallel(other));
    EXPECT_TRUE(z.isPerpendicular(other));
}

TEST(ComUtils, ConstructorFieldsFollowTheShortenedDirection) {
    Line2D const x(V(0, 0), V(1, 0));
    EXPECT_EQ(x.direct.x(), 1.0 / (1.0 + 1e-8));
    EXPECT_NE(x.direct.x(), 1.0);
    EXPECT_EQ(x.normal, V(-x.direct.y(), x.direct.x()));
    Line2D const d(V(0, 1), V(2, 3));
    EXPECT_DOUBLE_EQ(d.slope, 1.0);
    EXPECT_DOUBLE_EQ(d.intercept, 1.0);
    EXPECT_DOUBLE_EQ(d.angle, std::atan(1.0));
    // The intercept is taken through the end point: with this slope the two end points give intercepts
    // one rounding step apart, and calcY returns pnt2.y exactly at pnt2.x.
    Line2D const through(V(5.4, -9.5), V(1.4, 4.7));
    EXPECT_EQ(through.intercept, 4.7 - through.slope * 1.4);
    EXPECT_NE(through.intercept, -9.5 - through.slope * 5.4);
    EXPECT_EQ(through.calcY(1.4), 4.7);
    EXPECT_DOUBLE_EQ(d.calcY(5), 6.0);
    EXPECT_DOUBLE_EQ(d.calcX(6), 5.0);
    EXPECT_EQ(Line2D(V(0, 0), V(3, 0)).calcX(1.0), kInfinity);  // horizontal
    Line2D const vertical(V(1, 0), V(1, 2));
    EXPECT_EQ(vertical.calcY(0.0), kInfinity);
    EXPECT_EQ(vertical.calcX(7.0), 1.0);
    Line2D const down(V(0, 0), V(-1, -1));
    EXPECT_NEAR(down.deltaAngle(Line2D(V(0, 0), V(1, 0))), std::atan(1.0), 1e-12);
    EXPECT_NEAR(Line2D(V(0, 0), V(1, 0.1)).deltaAngle(Line2D(V(0, 0), V(-1, 0.1))), 2 * std::atan(0.1), 1e-9);
}

TEST(ComUtils, PointDistancesAndProjections) {
    Line2D const s(V(0, 0), V(1, 0));
    EXPECT_NEAR(s.distFromPnt(V(2, 1)), std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(s.distFromPntPerp(V(2, 1)), 1.0, 1e-7);
    EXPECT_NEAR(s.distFromPnt(V(-3, 4)), 5.0, 1e-12);
    EXPECT_NEAR(s.distFromPnt(V(0.5, -2)), 2.0, 1e-7);
    EXPECT_NEAR(s.projFromPnt(V(-2, 5)), -2.0, 1e-7);
    // The perpendicular to the x axis through (3, 1) meets the diagonal at 3 / cos 45° from its start.
    Line2D const diag(V(0, 0), V(1, 1));
    EXPECT_NEAR(diag.rProjFromPnt(s, V(3, 1)), 3.0 * std::sqrt(2.0), 1e-6);
    EXPECT_EQ(s.rProjFromPnt(Line2D(V(0, 0), V(0, 1)), V(1, 1)), kInfinity);
}

TEST(ComUtils, LineAndSegmentCrossings) {
    V const sentinel(-99, -99);
    struct Case {
        char const* label;
        Line2D a, b;
        bool lines;
        bool segments;
        V at;  // expected out (sentinel: unchanged)
    };
    Case const cases[] = {
        {"vertical against horizontal", Line2D(V(1, 0), V(1, 2)), Line2D(V(0, 1), V(2, 1)), true, true, V(1, 1)},
        {"horizontal against vertical", Line2D(V(0, 1), V(2, 1)), Line2D(V(1, 0), V(1, 2)), true, true, V(1, 1)},
        {"two slopes", Line2D(V(0, 0), V(2, 2)), Line2D(V(0, 2), V(2, 0)), true, true, V(1, 1)},
        {"parallel distinct", Line2D(V(0, 0), V(1, 1)), Line2D(V(0, 1), V(1, 2)), false, false, sentinel},
        {"coincident", Line2D(V(0, 0), V(1, 1)), Line2D(V(2, 2), V(3, 3)), true, false, V(0, 0)},
        {"vertical coincident", Line2D(V(1, 0), V(1, 1)), Line2D(V(1, 5), V(1, 6)), true, false, V(1, 0)},
        {"vertical distinct", Line2D(V(1, 0), V(1, 1)), Line2D(V(2, 5), V(2, 6)), false, false, sentinel},
        {"crossing beyond a segment", Line2D(V(0, 0), V(1, 0)), Line2D(V(2, -1), V(2, 1)), true, false, V(2, 0)},
        {"degenerate", Line2D(V(0, 0), V(0, 0)), Line2D(V(2, -1), V(2, 1)), false, false, sentinel},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        V out = sentinel;
        EXPECT_EQ(c.a.lineIntersect(c.b, out), c.lines);
        EXPECT_NEAR((out - c.at).norm(), 0.0, 1e-7);
        V seg = sentinel;
        EXPECT_EQ(c.a.segIntersect(c.b, seg), c.segments);
        EXPECT_NEAR((seg - c.at).norm(), 0.0, 1e-7);
    }
    EXPECT_TRUE(Line2D(V(1, 0), V(1, 2)).isPerpendicular(Line2D(V(0, 1), V(2, 1))));
    EXPECT_FALSE(Line2D(V(1, 0), V(1, 2)).isParallel(Line2D(V(0, 1), V(2, 1))));
    EXPECT_TRUE(Line2D(V(0, 0), V(1, 1)).isParallel(Line2D(V(5, 1), V(3, -1))));
}

TEST(ComUtils, AreaIntegralsAndMeanDistances) {
    double const root2 = std::sqrt(2.0);
    Line2D const s(V(0, 0), V(2, 0));
    EXPECT_NEAR(s.areaToPnt(V(1, 1)), root2 + std::log(1 + root2), 1e-6);
    EXPECT_NEAR(s.areaToPnt(V(1, 1)), 2.2956, 1e-4);
    EXPECT_EQ(s.areaToPnt(V(1, 0)), 0.0);
    EXPECT_EQ(Com::distHorizontalLine2Origin(3.0, 0.0), 0.0);
    EXPECT_NEAR(Com::distHorizontalLine2Origin(-1.0, 1.0), -Com::distHorizontalLine2Origin(1.0, 1.0), 1e-12);

    Line2D const tilted(V(0, -1), V(3, 2));
    Line2D const axis(V(-5, 0), V(5, 0));
    EXPECT_NEAR(tilted.areaToLine(axis), 2.5 * root2, 1e-6);
    EXPECT_NEAR(tilted.areaToLine(axis), 3.5355, 1e-4);
    EXPECT_NEAR(tilted.distToLine(axis), 5.0 / 6.0, 1e-6);
    EXPECT_EQ(Line2D(V(0, 0), V(0, 1)).areaToLine(axis), 0.0);  // perpendicular

    Line2D const upright(V(0, 0), V(0, 10));
    Line2D const stub(V(-3, 5), V(-1, 5));
    EXPECT_NEAR(upright.distToLineSeg(stub), upright.areaToPnt(V(-1, 5)) / 10.0, 1e-9);
    EXPECT_NEAR(upright.distToLineSeg(stub), 2.7808, 1e-4);
    for (Line2D const& l : {tilted, upright, stub, Line2D(V(-2, 7), V(4, -1))})
        EXPECT_NEAR(l.distToLineSeg(l), 0.0, 1e-6);
}

// Exact where every end point of the neighbour that bounds a piece projects inside that piece; where
// one does not, areaToPnt's height rule (see the next test) makes the sum an approximation, within a
// few per cent on these shapes, while a wrong piece or a wrong case would be off by far more.
TEST(ComUtils, DistToLineSegMatchesTheSampledMeanDistance) {
    struct Case {
        char const* label;
        V s1, s2, o1, o2;
        double relTol;
    };
    double const exact = 1e-4, approx = 0.06;
    Case const cases[] = {
        {"parallel offset, same length", V(0, 0), V(10, 0), V(0, 1), V(10, 1), exact},
        {"shorter neighbour in the middle", V(0, 0), V(10, 0), V(2, 1), V(4, 1), exact},
        {"neighbour reversed", V(0, 0), V(10, 0), V(4, 1), V(2, 1), exact},
        {"neighbour over the end", V(0, 0), V(10, 0), V(6, -1), V(14, -1), exact},
        {"neighbour covering it", V(0, 0), V(10, 0), V(-5, 2), V(15, 1), exact},
        {"crossing neighbour covering it", V(0, 0), V(10, 0), V(-5, -2), V(15, 1), exact},
        {"perpendicular, crossing inside", V(0, 0), V(10, 0), V(5, -2), V(5, 3), exact},
        {"perpendicular, crossing beyond", V(0, 0), V(0, 10), V(-3, 5), V(-1, 5), exact},
        {"perpendicular, crossing before", V(0, 0), V(0, 10), V(1, 5), V(3, 5), exact},
        {"neighbour degenerate", V(0, 0), V(4, 0), V(2, 1), V(2, 1), exact},
        {"neighbour before the start", V(0, 0), V(10, 0), V(-6, 1), V(-2, 1), approx},
        {"neighbour past the end, tilted", V(0, 0), V(10, 0), V(12, 1), V(15, 3), approx},
        {"tilted neighbour over the start", V(0, 0), V(10, 0), V(-3, 1), V(4, 1.5), approx},
        {"tilted neighbour inside", V(0, 0), V(10, 0), V(3, 1), V(7, 2), approx},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        double const expected = referenceMeanDistance(c.s1, c.s2, c.o1, c.o2);
        EXPECT_NEAR(Line2D(c.s1, c.s2).distToLineSeg(Line2D(c.o1, c.o2)), expected, c.relTol * (1.0 + expected));
    }
    // A degenerate segment: its distance to the other segment, or between the two points.
    EXPECT_NEAR(Line2D(V(0, 3), V(0, 3)).distToLineSeg(Line2D(V(-1, 0), V(1, 0))), 3.0, 1e-7);
    EXPECT_NEAR(Line2D(V(0, 3), V(0, 3)).distToLineSeg(Line2D(V(4, 0), V(4, 0))), 5.0, 1e-12);
}

// areaToPnt takes its height from the distance to the segment: for a point beyond an end that is the
// distance to the end point, not to the line, so the sum is not the true integral there. distToLineSeg
// inherits this where a neighbour's end point lies beyond a piece of the split segment.
TEST(ComUtils, AreaToPntBeyondAnEndUsesTheDistanceToTheEnd) {
    Line2D const s(V(0, 0), V(10, 0));
    double const h2 = 5.0;  // |(-2, 1)|²
    double integral = 0.0;
    int const n = 20000;
    for (int i = 0; i < n; ++i) {
        double const u = 2.0 + 10.0 * (i + 0.5) / n;
        integral += std::sqrt(u * u + h2) * 10.0 / n;
    }
    EXPECT_NEAR(s.areaToPnt(V(-2, 1)), integral, 1e-5 * integral);
    double const trueIntegral = referenceMeanDistance(V(0, 0), V(10, 0), V(-2, 1), V(-2, 1)) * 10.0;
    EXPECT_GT(s.areaToPnt(V(-2, 1)), trueIntegral + 1.0);
}

TEST(ComUtils, FitToRectClipsLeftToRight) {
    V const c1(0, 0), c2(10, 10);
    struct Case {
        char const* label;
        V p1, p2, c1, c2;
        bool empty;
        V q1, q2;
    };
    Case const cases[] = {
        {"horizontal through", V(-1, 5), V(11, 5), c1, c2, false, V(0, 5), V(10, 5)},
        {"horizontal through, reversed", V(11, 5), V(-1, 5), c2, c1, false, V(0, 5), V(10, 5)},
        {"vertical through", V(5, -5), V(5, 15), c1, c2, false, V(5, 0), V(5, 10)},
        {"on the left edge", V(0, -5), V(0, 15), c1, c2, true, V(0, 0), V(0, 0)},
        {"corners with equal x", V(-1, 5), V(11, 5), V(3, 0), V(3, 10), true, V(0, 0), V(0, 0)},
        {"inside stays", V(2, 3), V(4, 1), c1, c2, false, V(2, 3), V(4, 1)},
        {"diagonal through", V(-5, -5), V(15, 15), c1, c2, false, V(0, 0), V(10, 10)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Line2D const w = Line2D(c.p1, c.p2).fitToRect(c.c1, c.c2);
        if (c.empty) {
            EXPECT_EQ(w.len, 1e-8);
            EXPECT_EQ(w.pnt1, V(0, 0));
            EXPECT_EQ(w.pnt2, V(0, 0));
            EXPECT_EQ(w.slope, 0.0);
            continue;
        }
        EXPECT_NEAR((w.pnt1 - c.q1).norm(), 0.0, 1e-6);
        EXPECT_NEAR((w.pnt2 - c.q2).norm(), 0.0, 1e-6);
    }
}

TEST(ComUtils, SegmentTextForms) {
    std::ostringstream os;
    os << Line2D(V(0, 0), V(1, 2));
    EXPECT_EQ(os.str(), "[0 0]-[1 2]");
    std::ostringstream os3;
    os3 << Com::Line3D(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(os3.str(), "[0 0 0]-[1 2 3]");
    std::ostringstream wide;
    wide << Line2D(V(10, 2), V(1, 2));
    EXPECT_EQ(wide.str(), "[10  2]-[1 2]");  // right-aligned to the widest coefficient
    Com::Line3D const l(Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(1, 1, 3));
    EXPECT_NEAR(l.len, 2.0, 1e-12);
    EXPECT_NEAR(l.direct.z(), 2.0 / (2.0 + 1e-8), 1e-15);
}
