/*
 * Checks normal estimation and the coarse scan matcher on synthetic walls whose right answers
 * follow from plain geometry. The helpers sample straight segments, join them into a room and turn
 * that room about the origin, so a turned copy serves as the second scan with a known rotation.
 * Where printed text matters, stdout is captured around the calls, and one capture has to be read
 * back before the next can start.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "algo/foundation/coarse_match.h"
#include "algo/foundation/normal_estimation.h"

namespace coarse_match_test {

using Pose = algo::orientedpoint<double, double>;
using Points = std::vector<algo::point<double>>;

namespace {

// Both ends are included: length 1 at spacing 0.1 gives n = 10 and 11 points. The count is
// truncated, so the real step can be wider than asked: 0.3 / 0.1 falls just below 3 in doubles,
// which gives n = 2 and three points 0.15 apart. The segment must be at least one spacing long,
// because n is also the divisor.
Points line(double x0, double y0, double x1, double y1, double spacing)
{
    Points pts;
    int const n = static_cast<int>(std::hypot(x1 - x0, y1 - y0) / spacing);
    for (int i = 0; i <= n; ++i) pts.push_back({x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n});
    return pts;
}

// Keeps the order and drops no repeats, so a corner shared by two segments appears twice.
Points concat(std::vector<Points> const& parts)
{
    Points all;
    for (auto const& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Turns counter-clockwise about the origin for positive a, in radians.
Points rotated(Points const& pts, double a)
{
    Points out;
    for (auto const& p : pts) out.push_back({std::cos(a) * p.x - std::sin(a) * p.y, std::sin(a) * p.x + std::cos(a) * p.y});
    return out;
}

// A room with walls in four directions and a slanted cabinet, sampled every 2 cm.
// Turned by 2 degrees so that no wall normal lies on a 5-degree bin edge.
Points room()
{
    return rotated(concat({line(-3, 2, 4, 2, 0.02), line(4, 2, 4, -1.5, 0.02), line(4, -1.5, 1, -1.5, 0.02),
                          line(1, -1.5, -0.5, -2.5, 0.02), line(-3, -2.5, -3, 2, 0.02)}),
                   2 * M_PI / 180);
}

}  // namespace

// With k and r both 0 the output vector must keep its old content, which the marker (9, 9)
// reveals. An empty cloud with a usable k clears it instead.
TEST(NormalEstimation, NeedsANeighbourCountOrARadius)
{
    Points normals{{9, 9}};
    testing::internal::CaptureStdout();
    algo::normalEstimation(line(0, 1, 1, 1, 0.1), normals, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Normal estimation failed. Must set 'k' or 'r' to find neighbor.\n");
    ASSERT_EQ(normals.size(), 1u);
    EXPECT_EQ(normals[0].x, 9);

    algo::normalEstimation({}, normals, 3, 0);
    EXPECT_TRUE(normals.empty());
}

TEST(NormalEstimation, WallNormalsFaceTheOrigin)
{
    struct Case {
        char const* label;
        Points pts;
        int k;
        double r;
        double nx, ny;
    };
    std::vector<Case> cases = {
        {"wall in front (y = 1)", line(-1, 1, 1, 1, 0.05), 0, 0.1, 0, -1},
        {"wall behind (y = -1)", line(-1, -1, 1, -1, 0.05), 0, 0.1, 0, 1},
        {"wall on the right by neighbour count", line(2, -1, 2, 1, 0.05), 4, 0, -1, 0},
        {"radius wins over count", line(-1, 1, 1, 1, 0.15), 5, 0.01, 0, 0},  // no neighbour within 0.1
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Points normals;
        algo::normalEstimation(c.pts, normals, c.k, c.r);
        ASSERT_EQ(normals.size(), c.pts.size()) << c.label;
        // Skips the first and last point, whose neighbours lie on one side only.
        for (size_t i = 1; i + 1 < normals.size(); ++i) {
            EXPECT_NEAR(normals[i].x, c.nx, 1e-6) << c.label << " point " << i;
            EXPECT_NEAR(normals[i].y, c.ny, 1e-6) << c.label << " point " << i;
        }
    }
}

TEST(NormalEstimation, IsolatedPointHasNoNormalAndTwoNeighboursGiveThePerpendicular)
{
    Points normals;
    algo::normalEstimation({{0, 1}, {0.05, 1}, {5, 5}}, normals, 0, 0.1);
    EXPECT_EQ(normals[2].x, 0.0);
    EXPECT_EQ(normals[2].y, 0.0);
    // The expected perpendiculars come out only if the count of 2 includes the point itself: (1,
    // 1) pairs with (2, 2), and (10, 0) with (10, 1).
    algo::normalEstimation({{1, 1}, {2, 2}, {10, 0}, {10, 1}}, normals, 2, 0);
    // The line through (1, 1) and (2, 2) passes through the origin, so neither side faces it and
    // the sign is left open.
    EXPECT_NEAR(std::fabs(normals[0].x), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(normals[0].x, -normals[0].y, 1e-6);
    EXPECT_NEAR(normals[2].x, -1.0, 1e-6);
}

TEST(CoarseMatch, HistogramMatchingFindsTheRotationMinusHalfABin)
{
    double const deg = M_PI / 180;
    Points const scan = room();
    // Turning the second scan back takes -30 degrees; half of the 5-degree bin comes off that,
    // giving -32.5.
    EXPECT_NEAR(algo::histogramMatching(scan, rotated(scan, 30 * deg), -90 * deg, 90 * deg, 5 * deg), -32.5 * deg, 1e-9);
    EXPECT_NEAR(algo::histogramMatching(scan, scan, -90 * deg, 90 * deg, 5 * deg), -2.5 * deg, 1e-9);

    Pose pose(1, 2, 0);
    EXPECT_EQ(algo::coarseMatching(scan, rotated(scan, -20 * deg), pose, 45 * deg), 1.0);
    // Undoing -20 degrees takes +20, less the same 2.5. Only the heading changes, and it started
    // at 0.
    EXPECT_NEAR(pose.theta, 17.5 * deg, 1e-9);
    EXPECT_EQ(pose.x, 1);
}

TEST(CoarseMatch, EmptyOrTooSmallScansLeaveThePose)
{
    Pose pose(1, 2, 0.3);
    EXPECT_EQ(algo::coarseMatching({}, room(), pose, 0.5), 0.0);
    EXPECT_EQ(pose, Pose(1, 2, 0.3));
    testing::internal::CaptureStdout();
    EXPECT_EQ(algo::coarseMatching(line(0, 1, 0.3, 1, 0.1), room(), pose, 0.5), 0.0);
    EXPECT_EQ(algo::histogramMatching(line(0, 1, 0.3, 1, 0.1), room(), -1, 1, 0.087266462599715), 0.0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("cannot be compared"), std::string::npos);
    EXPECT_EQ(pose, Pose(1, 2, 0.3));
}

TEST(CoarseMatch, ScanVarietyTellsACorridorFromACorner)
{
    double mean = 0;
    // A wall along x gives a mean of pi / 2, the direction of its normal and not of the wall.
    EXPECT_FALSE(algo::scanVariaty(line(-2, 1, 2, 1, 0.02), mean, 1.0));
    EXPECT_NEAR(mean, M_PI / 2, 1e-6);
    EXPECT_TRUE(algo::scanVariaty(concat({line(-2, 1, 2, 1, 0.02), line(2, 1, 2, -2, 0.02)}), mean, 1.0));
    // These six points are too few for a mean, which is reported as -1; the result then still
    // depends on the last argument, as the call with -1.0 shows.
    EXPECT_FALSE(algo::scanVariaty(line(0, 1, 0.1, 1, 0.02), mean, 1.0));
    EXPECT_EQ(mean, -1);
    EXPECT_TRUE(algo::scanVariaty(line(0, 1, 0.1, 1, 0.02), mean, -1.0));
}

TEST(CoarseMatch, ProjectionOnThePoseLine)
{
    algo::point<double> const a = algo::projectWithOrientedPoint({1, 5}, Pose(0, 0, 0));
    EXPECT_EQ(a.x, 1);
    EXPECT_EQ(a.y, 0);
    algo::point<double> const b = algo::projectWithOrientedPoint({1, 5}, Pose(0, 0, M_PI / 2));
    // Tighter than a plain dot-product projection can meet: 5 * cos(M_PI / 2) leaves about 3e-16
    // in doubles.
    EXPECT_NEAR(b.x, 0, 1e-16);
    EXPECT_EQ(b.y, 5);
    algo::point<double> const c = algo::projectWithOrientedPoint({2, 0}, Pose(0, 0, M_PI / 4));
    EXPECT_NEAR(c.x, 1, 1e-12);
    EXPECT_NEAR(c.y, 1, 1e-12);
}

TEST(CoarseMatch, DotAndSortHelpers)
{
    // Only the common length counts: 1 * 3 + 2 * 4 = 11, and the 5 is ignored.
    EXPECT_EQ(algo::dot({1, 2}, {3, 4, 5}), 11);
    EXPECT_EQ(algo::dot({}, {3}), 0);
    algo::oneitem hi, lo;
    hi.score = 2;
    lo.score = 1;
    // The higher score sorts first.
    EXPECT_TRUE(algo::sort_by_(hi, lo));
    EXPECT_FALSE(algo::sort_by_(lo, hi));
}

}  // namespace coarse_match_test
