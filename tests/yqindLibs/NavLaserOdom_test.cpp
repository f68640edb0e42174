// The navigation library's localization helpers: the probability field of map points and the
// likelihoods and queries on it; pose and angle statistics (angular differences, circular and axial
// means and variances, mean poses, pose spread, relative poses and the text form of a pose).
#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loc/utils_loc.h"

using namespace yqind_libs;

TEST(NavLaserOdom, AngleDifferencesFoldOnTheFullAndTheHalfCircle) {
    struct Case {
        char const* label;
        double a, b, full, half;
    } const cases[] = {
        // The half-circle fold is pi - d for any d above pi / 2, so 6 apart gives pi - 6 (negative).
        {"3 and -3", 3.0, -3.0, 2 * M_PI - 6.0, M_PI - 6.0},
        {"0.1 and 3.0", 0.1, 3.0, 2.9, M_PI - 2.9},
        {"equal", 1.2, 1.2, 0.0, 0.0},
        {"exactly pi apart", 0.0, M_PI, M_PI, 0.0},
        {"exactly pi / 2 apart", 0.0, M_PI / 2, M_PI / 2, M_PI / 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(diffAngle(c.a, c.b), c.full, 1e-12);
        EXPECT_NEAR(diffAngleWithoutHeading(c.a, c.b), c.half, 1e-12);
    }
    EXPECT_NEAR(diffAngle(3.0, -3.0), 0.283185307, 1e-9);
    EXPECT_NEAR(diffAngleWithoutHeading(0.1, 3.0), 0.241592654, 1e-9);
}

TEST(NavLaserOdom, CircularAndAxialMeansAndVariances) {
    // pi -/+ 0.1: the circular mean is +-pi, never the arithmetic 0.
    EXPECT_NEAR(std::fabs(meanAngle({M_PI - 0.1, -M_PI + 0.1})), M_PI, 1e-12);
    EXPECT_EQ(meanAngle({}), 0.0);

    double mean = 7.0;
    EXPECT_NEAR(varianceAngle({0.1, -0.1}, mean), 0.02, 1e-12);
    EXPECT_NEAR(mean, 0.0, 1e-12);
    // Across the seam the variance stays small.
    EXPECT_NEAR(varianceAngle({M_PI - 0.1, -M_PI + 0.1}, mean), 0.02, 1e-12);
    mean = 7.0;
    EXPECT_EQ(varianceAngle({}, mean), 0.0);
    EXPECT_EQ(mean, 0.0);

    // Axial: the arithmetic mean, deviations folded on the half circle.
    EXPECT_NEAR(varianceAngleWithoutHeading({0.2, 0.4, 0.6}, mean), 0.04, 1e-12);
    EXPECT_NEAR(mean, 0.4, 1e-12);
    // 3.0 lies 2.0 from the mean 1.0, which folds to pi - 2.
    EXPECT_NEAR(varianceAngleWithoutHeading({0.0, 0.0, 3.0}, mean), (1.0 + 1.0 + std::pow(M_PI - 2.0, 2)) / 2, 1e-12);
    EXPECT_NEAR(mean, 1.0, 1e-12);
    EXPECT_EQ(varianceAngleWithoutHeading({}, mean), 0.0);
    EXPECT_EQ(mean, 0.0);

    // One angle divides 0 by 0: not a number, and every comparison with it is false.
    double const one = varianceAngle({0.3}, mean);
    EXPECT_TRUE(std::isnan(one));
    EXPECT_FALSE(one < 1.0);
    EXPECT_FALSE(one >= 1.0);
    EXPECT_TRUE(std::isnan(varianceAngleWithoutHeading({0.3}, mean)));
}

TEST(NavLaserOdom, MeanPosesAndTheirSpread) {
    std::vector<RobotPose> const two = {RobotPose(0, 0, 0.1), RobotPose(2, 0, -0.1)};
    RobotPose m = meanPose(two);
    EXPECT_NEAR(m.x, 1.0, 1e-12);
    EXPECT_NEAR(m.y, 0.0, 1e-12);
    EXPECT_NEAR(m.theta, 0.0, 1e-12);

    RobotPose spreadMean(9, 9, 9);
    double position = -1, angle = -1;
    stdDevPose(two, spreadMean, position, angle);
    EXPECT_NEAR(spreadMean.x, 1.0, 1e-12);
    EXPECT_NEAR(position, 1.0, 1e-12);
    EXPECT_NEAR(angle, 0.1, 1e-12);

    // Headings across the seam average to pi, not 0.
    EXPECT_NEAR(std::fabs(meanPose({RobotPose(0, 0, M_PI - 0.1), RobotPose(0, 0, -M_PI + 0.1)}).theta), M_PI, 1e-12);

    RobotPose const w = weightedMeanPose(two, {3.0, 1.0});
    EXPECT_NEAR(w.x, 0.5, 1e-12);
    EXPECT_NEAR(w.theta, std::atan2((3 * std::sin(0.1) - std::sin(0.1)) / 4, std::cos(0.1)), 1e-12);
}

// Where the filters' arithmetic divides by nothing, the library answers (0, 0, 0), never NaN.
TEST(NavLaserOdom, MeansOfNothingAreTheZeroPose) {
    struct Case {
        char const* label;
        std::vector<RobotPose> poses;
        std::vector<double> weights;
    } const cases[] = {
        {"no poses", {}, {}},
        {"weights summing to 0", {RobotPose(1, 2, 0.3), RobotPose(3, 4, 0.5)}, {1.0, -1.0}},
        {"zero weights", {RobotPose(1, 2, 0.3)}, {0.0}},
        {"fewer weights than poses", {RobotPose(1, 2, 0.3), RobotPose(3, 4, 0.5)}, {1.0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotPose const w = weightedMeanPose(c.poses, c.weights);
        EXPECT_EQ(w.x, 0.0);
        EXPECT_EQ(w.y, 0.0);
        EXPECT_EQ(w.theta, 0.0);
    }
    RobotPose const m = meanPose({});
    EXPECT_EQ(m.x, 0.0);
    EXPECT_EQ(m.theta, 0.0);
    RobotPose mean(5, 5, 5);
    double position = -1, angle = -1;
    stdDevPose({}, mean, position, angle);
    EXPECT_EQ(position, 0.0);
    EXPECT_EQ(angle, 0.0);
    EXPECT_EQ(mean.x, 0.0);
    EXPECT_EQ(mean.theta, 0.0);
}

TEST(NavLaserOdom, RelativePoseAndItsTextForm) {
    RobotPose const d = absoluteDifference(RobotPose(1, 1, M_PI / 2), RobotPose(1, 0, M_PI / 2));
    EXPECT_NEAR(d.x, 1.0, 1e-12);
    EXPECT_NEAR(d.y, 0.0, 1e-12);
    EXPECT_NEAR(d.theta, 0.0, 1e-12);
    // Composing b with the difference gives a back, headings wrapped into (-pi, pi].
    RobotPose const a(2.5, -1.0, 3.0), b(-0.5, 0.7, -2.9);
    RobotPose const back = absoluteSum(b, absoluteDifference(a, b));
    EXPECT_NEAR(back.x, a.x, 1e-12);
    EXPECT_NEAR(back.y, a.y, 1e-12);
    EXPECT_NEAR(back.theta, a.theta, 1e-12);
    EXPECT_NEAR(absoluteDifference(a, b).theta, std::remainder(3.0 + 2.9, 2 * M_PI), 1e-12);

    std::ostringstream text;
    text << RobotPose(1, 2, 0.5);
    EXPECT_EQ(text.str(), "1 2 0.5");
}

namespace {

// A 100 x 100 grid at 0.05 m from (0, 0), every cell `value`.
GridMapProb fieldGrid(uint8_t value = 0) {
    GridMapProb g;
    g.width = g.height = 100;
    g.resolution = 0.05;
    g.cells.assign(100, std::vector<uint8_t>(100, value));
    return g;
}

}  // namespace

TEST(NavLaserOdom, ProbabilityFieldOfPoints) {
    GridMapProb g = fieldGrid();
    g.computeProbMap({point<double>(1.0, 1.0)});  // cell (20, 20)
    EXPECT_EQ(g.cells[20][20], 255);
    for (auto const& d : {std::pair<int, int>{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        SCOPED_TRACE(testing::Message() << d.first << "," << d.second);
        EXPECT_EQ(g.cells[20 + d.second][20 + d.first], 225);  // round(exp(-0.0025 / 0.02) * 255)
    }
    EXPECT_EQ(g.cells[21][21], static_cast<uint8_t>(std::lround(std::exp(-0.005 / (2 * 0.1 * 0.1)) * 255)));
    EXPECT_GT(g.cells[23][23], 0);
    EXPECT_EQ(g.cells[20][24], 0);  // four cells away
    EXPECT_EQ(g.cells[24][20], 0);
    // A second point one cell right raises only where its kernel is higher: its own cell to 255, the
    // first point's cell stays 255, and the cell left of the first keeps 225.
    g.computeProbMap({point<double>(1.05, 1.0)});
    EXPECT_EQ(g.cells[20][21], 255);
    EXPECT_EQ(g.cells[20][20], 255);
    EXPECT_EQ(g.cells[20][19], 225);
    EXPECT_EQ(g.cells[20][22], 225);
    // Points off the grid raise only the inside cells of their neighbourhood; a NaN point nothing.
    GridMapProb edge = fieldGrid();
    edge.computeProbMap({point<double>(-0.1, 0.0), point<double>(std::nan(""), 1.0)});
    EXPECT_EQ(edge.cells[0][0], static_cast<uint8_t>(std::lround(std::exp(-0.01 / (2 * 0.1 * 0.1)) * 255)));
}

TEST(NavLaserOdom, LikelihoodsAndInlierRatios) {
    GridMapProb g = fieldGrid();
    for (int c = 0; c < 100; ++c) g.cells[50][c] = 255;  // the row y = 2.5 fully certain
    for (int c = 0; c < 100; ++c) g.cells[60][c] = 51;   // the row y = 3.0 at 0.2
    GridMapTrust trust;
    trust.width = trust.height = 100;
    trust.resolution = 0.05;
    trust.cells.assign(100, std::vector<uint8_t>(100, 50));
    RobotPose const pose(1.0, 2.5, 0.0);
    PointList const onLine = {{0, 0}, {0.5, 0}, {1.0, 0}, {1.5, 0}};
    PointList const half = {{0, 0}, {0.5, 0}, {0, 1.0}, {0.5, 1.0}};  // second half on nothing

    struct Case {
        char const* label;
        PointList scan;
        RobotPose pose;
        double heuristic, weighted;
    } const cases[] = {
        {"all on probability 1", onLine, pose, 1.0, 0.5},
        {"first half on 1, second on 0: 0.7 * 0.5 + 0.3 * 1", half, pose, 0.65, 0.325},
        {"pose off the grid, points inside", onLine, RobotPose(-1.0, 2.5, 0.0), 1e-5, 1e-5},
        {"one point", {{0, 0}}, pose, 1e-5, 1e-5},
        {"no points", {}, pose, 1e-5, 1e-5},
        {"nothing under the scan", {{0, 1.0}, {0.5, 1.0}}, pose, 1e-5, 1e-5},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(computeLikelihoodHeuristic(g, c.scan, c.pose), c.heuristic, 1e-12);
        EXPECT_NEAR(computeLikelihoodHeuristicW(g, trust, c.scan, c.pose), c.weighted, 1e-12);
    }

    // Inlier ratio: a point on exactly the threshold counts; off-grid pose 0; no points 0, never NaN.
    PointList const mixed = {{0, 0}, {0, 0.5}, {0, 1.0}, {0, 1.5}};  // on 1, on 0.2, on 0, on 0
    EXPECT_NEAR(computeInlierRatio(g, mixed, pose, 0.2), 0.5, 1e-12);
    EXPECT_NEAR(computeInlierRatio(g, mixed, pose, 0.21), 0.25, 1e-12);
    EXPECT_NEAR(computeInlierRatio(g, {{0, 1.0}}, pose, 0.5), 1e-5, 1e-12);
    EXPECT_EQ(computeInlierRatio(g, onLine, RobotPose(-1.0, 2.5, 0.0), 0.5), 0.0);
    EXPECT_EQ(computeInlierRatio(g, {}, pose, 0.5), 0.0);
    std::vector<double> const ratios =
        computeInlierRatio(g, mixed, {pose, RobotPose(-1.0, 2.5, 0.0), RobotPose(1.0, 2.0, 0.0)}, 0.2);
    ASSERT_EQ(ratios.size(), 3u);
    EXPECT_NEAR(ratios[0], 0.5, 1e-12);
    EXPECT_EQ(ratios[1], 0.0);
    EXPECT_NEAR(ratios[2], 0.5, 1e-12);  // from y = 2.0: (0, 0.5) on 1 and (0, 1.0) on 0.2

    // A turned pose projects with its heading: a quarter turn lays the scan's x axis along the map's y,
    // so (0.5, 0) lands on the certain row and (1, 0) on the row at 0.2: 0.7 * 0.6 + 0.3 * 1.
    EXPECT_NEAR(computeLikelihoodHeuristic(g, {{0.5, 0}, {1.0, 0}}, RobotPose(1.0, 2.0, M_PI / 2)), 0.72, 1e-12);
}

// A scan's inlier ratio counts each point as the point alone would: scans of odd and even length (points
// are projected two at a time, the last alone), on a field of graded cells, turned and moved poses, with
// points off the grid, not a number, or too far for a cell. Each point alone gives 1 or the floor.
TEST(NavLaserOdom, InlierRatioCountsEachPointAsAlone) {
    GridMapProb g = fieldGrid();
    g.computeProbMap({{1.0, 1.0}, {1.05, 1.3}, {2.2, 0.4}, {3.0, 3.0}, {0.4, 2.6}});
    PointList scan;
    for (int i = 0; i < 41; ++i) scan.emplace_back(-1.2 + 0.07 * i, 0.9 - 0.045 * i);
    scan.emplace_back(std::nan(""), 0.5);
    scan.emplace_back(0.5, 1e12);
    scan.emplace_back(-3e9, 0.0);
    scan.emplace_back(40.0, -40.0);
    for (RobotPose const& pose : {RobotPose(1.5, 1.5, 0.0), RobotPose(1.6, 1.2, 0.7), RobotPose(2.4, 2.1, -2.9)})
        for (size_t n : {scan.size(), scan.size() - 1, size_t(1), size_t(2), size_t(3)}) {
            SCOPED_TRACE(std::to_string(n) + " points at " + std::to_string(pose.theta));
            PointList const part(scan.begin(), scan.begin() + static_cast<long>(n));
            for (double threshold : {0.2, 0.5, 0.9}) {
                size_t alone = 0;
                for (auto const& p : part) {
                    double const r = computeInlierRatio(g, {p}, pose, threshold);
                    EXPECT_TRUE(r == 1.0 || r == 1e-5) << r;
                    if (r == 1.0) ++alone;
                }
                double const expected = std::max(1e-5, static_cast<double>(alone) / static_cast<double>(n));
                EXPECT_EQ(computeInlierRatio(g, part, pose, threshold), expected);
            }
        }
}

TEST(NavLaserOdom, LocalMapWeightAndNeighbourhoodQueries) {
    GridMap values;
    values.width = values.height = 10;
    values.resolution = 0.1;
    values.cells.assign(10, std::vector<double>(10, -1.0));
    values.cells[2][3] = 0.8;
    EXPECT_EQ(matchWeightToLocalMap(values, {}), 0.0);
    // (0.3, 0.2) on 0.8, (0.5, 0.5) on -1 (not counted), (5, 5) off the grid: 0.8 / 3.
    EXPECT_NEAR(matchWeightToLocalMap(values, {{0.3, 0.2}, {0.5, 0.5}, {5, 5}}), 0.8 / 3, 1e-12);

    // needVision samples offsets -50, -46, ..., -2, +2, ..., +50: never 0.
    struct Case {
        char const* label;
        int column, row;
        bool expected;
    } const cases[] = {
        {"50 left, 2 below", 10, 58, true},     {"49 left, 2 below", 11, 58, false},
        {"on the robot's row", 10, 60, false},  {"on the robot's column", 60, 58, false},
        {"50 right, 50 above", 110, 110, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        GridMapProb g;
        g.width = g.height = 120;
        g.resolution = 0.05;
        g.cells.assign(120, std::vector<uint8_t>(120, 0));
        g.cells[static_cast<size_t>(c.row)][static_cast<size_t>(c.column)] = 1;
        RobotPose const pose(3.0, 3.0, 0.4);  // cell (60, 60)
        EXPECT_EQ(needVision(pose, g), c.expected);
        GridMap d;
        d.width = d.height = 120;
        d.resolution = 0.05;
        d.cells.assign(120, std::vector<double>(120, 0.0));
        d.cells[static_cast<size_t>(c.row)][static_cast<size_t>(c.column)] = 0.5;
        EXPECT_EQ(needVision(pose, d), c.expected);
    }

    // needComputeWeightSegs: a cell at offset (+1, -2) of the first point's cell with probability and
    // trust; the offset (0, 0) is never looked at; an empty scan is false.
    GridMapProb g = fieldGrid();
    GridMapTrust trust;
    trust.width = trust.height = 100;
    trust.resolution = 0.05;
    trust.cells.assign(100, std::vector<uint8_t>(100, 0));
    RobotPose const pose(1.0, 1.0, 0.0);
    PointList const scan = {{0.5, 0.0}};  // cell (30, 20)
    g.cells[18][31] = 10;
    EXPECT_FALSE(needComputeWeightSegs(pose, scan, g, trust));  // no trust there
    trust.cells[18][31] = 10;
    EXPECT_TRUE(needComputeWeightSegs(pose, scan, g, trust));
    EXPECT_FALSE(needComputeWeightSegs(pose, {}, g, trust));
    GridMapProb own = fieldGrid();
    GridMapTrust ownTrust = trust;
    own.cells[20][30] = 10;
    ownTrust.cells[20][30] = 10;
    ownTrust.cells[18][31] = 0;
    EXPECT_FALSE(needComputeWeightSegs(pose, scan, own, ownTrust));
    GridMap a, b;
    a.width = a.height = b.width = b.height = 100;
    a.resolution = b.resolution = 0.05;
    a.cells.assign(100, std::vector<double>(100, 0.0));
    b.cells = a.cells;
    a.cells[18][31] = 0.5;
    b.cells[18][31] = -0.5;  // product below 0
    EXPECT_FALSE(needComputeWeightSegs(pose, scan, a, b));
    b.cells[18][31] = 0.5;
    EXPECT_TRUE(needComputeWeightSegs(pose, scan, a, b));
}

TEST(NavLaserOdom, FrontFilterDropsUnmappedPointsInTheZoneOnly) {
    GridMapProb g = fieldGrid();
    RobotPose const pose(1.0, 2.5, 0.0);
    PointList const scan = {{3, 0}, {1, 0.6}, {1, 0}, {-0.5, 0}};
    // Rectangle 1 m wide, 2 m deep: (3, 0) is beyond, (1, 0.6) beside, (-0.5, 0) behind: kept whatever
    // the map says; (1, 0) is kept only on a mapped cell.
    PointList kept = laserFilterFront(scan, pose, g, true, 1.0, 2.0);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].x, 3.0);
    EXPECT_EQ(kept[1].y, 0.6);
    EXPECT_EQ(kept[2].x, -0.5);
    g.cells[50][40] = 1;  // (2.0, 2.5): where (1, 0) lands
    kept = laserFilterFront(scan, pose, g, true, 1.0, 2.0);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[2].x, 1.0);
    // The diagonal band: (1, 1) lies on it (u = 0, v = 1.414), (1, -1) across it (u = 1.414).
    GridMapProb empty = fieldGrid();
    kept = laserFilterFront({{1, 1}, {1, -1}, {-1, -1}}, pose, empty, false, 1.0, 2.0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].y, -1.0);
}
