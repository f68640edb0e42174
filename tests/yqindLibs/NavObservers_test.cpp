// Observation models of the navigation library: likelihoods over GridMap, the line match, the segment
// and camera-line observers, vision-line grids and the growing-laser likelihood. Expected values are
// worked out by hand from the rules.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loc/grid_map.h"
#include "loc/observe_model.h"
#include "loc/observe_model_segs.h"
#include "loc/observe_model_vision.h"
#include "loc/utils_loc_growing.h"
#include "loc/utils_loc_vision.h"

using namespace yqind_libs;

namespace {

// A rows x columns GridMap of 1 m cells at the origin, every cell `value`.
GridMap obsGrid(int rows, int columns, double value) {
    GridMap g;
    g.width = columns;
    g.height = rows;
    g.resolution = 1.0;
    g.cells.assign(rows, std::vector<double>(columns, value));
    return g;
}

template <typename Grid>
Grid obsByteGrid(int rows, int columns, double resolution, double ox, double oy, uint8_t value) {
    Grid g;
    g.width = columns;
    g.height = rows;
    g.resolution = resolution;
    g.originX = ox;
    g.originY = oy;
    g.cells.assign(rows, std::vector<uint8_t>(columns, value));
    return g;
}

// Sets the probability cell under a world point (nearest-cell rule).
void obsSet(GridMapProb& g, double x, double y, uint8_t v) {
    g.cells[nearestCell(y, g.originY, g.resolution)][nearestCell(x, g.originX, g.resolution)] = v;
}
void obsSetTrust(GridMapTrust& g, double x, double y, uint8_t v) {
    g.cells[nearestCell(y, g.originY, g.resolution)][nearestCell(x, g.originX, g.resolution)] = v;
}

LaserSegment obsSegment(int start, int end, double length, double angle) {
    LaserSegment s;
    s.start = start;
    s.end = end;
    s.count = end - start + 1;
    s.length = length;
    s.angle = angle;
    return s;
}

}  // namespace

TEST(NavObservers, GridLikelihoodsTable) {
    GridMap g = obsGrid(10, 10, 0.0);
    g.cells[0][1] = 1.0;
    g.cells[0][2] = 1.0;
    g.cells[0][0] = 0.7;
    // Four points on cells 1, 1, 0, 0.
    PointList const four = {{1.2, 0.2}, {2.2, 0.2}, {3.2, 0.2}, {4.2, 0.2}};
    PointList const one = {{1.2, 0.2}};
    double const nan = std::nan("");
    struct Case {
        char const* label;
        double got;
        double want;
    };
    Case const cases[] = {
        {"mean of 1, 1, 0, 0", computeLikelihood(g, four, OrientedPoint(0, 0, 0)), 0.5},
        {"heuristic 0.3 x 1 + 0.7 x 0.5", computeLikelihoodHeuristic(g, four, OrientedPoint(0, 0, 0)), 0.65},
        {"pose off the grid, points on it", computeLikelihood(g, four, OrientedPoint(-1.5, 0, 0)), 0.0},
        {"heuristic with the pose off the grid", computeLikelihoodHeuristic(g, four, OrientedPoint(-1.5, 0, 0)), 0.0},
        {"-0.5 of a cell falls into column 0", computeLikelihood(g, {{-0.7, 0.0}}, OrientedPoint(0.2, 0.2, 0)), 0.7},
        {"no point on a positive cell: the floor", computeLikelihood(g, {{5.5, 5.5}}, OrientedPoint(0, 0, 0)), 1e-5},
        {"empty scan", computeLikelihood(g, {}, OrientedPoint(0, 0, 0)), 0.0},
        {"one point: the mean is its cell", computeLikelihood(g, one, OrientedPoint(0, 0, 0)), 1.0},
        {"one point: no heuristic", computeLikelihoodHeuristic(g, one, OrientedPoint(0, 0, 0)), 0.0},
        {"turned a quarter: the points run up column 0",
         computeLikelihood(g, {{0.2, -0.2}, {5.0, -0.2}}, OrientedPoint(0.0, 0.0, M_PI / 2)), 0.35},
        {"inlier ratio at 1", computeInlierRatio(g, four, OrientedPoint(0, 0, 0), 1.0), 0.5},
        {"inlier ratio with none: the floor", computeInlierRatio(g, four, OrientedPoint(0, 0, 0), 2.0), 1e-5},
        {"a NaN point counts in the divisor only",
         computeLikelihood(g, {{1.2, 0.2}, {nan, 0.2}}, OrientedPoint(0, 0, 0)), 0.5},
        {"a NaN pose", computeLikelihood(g, four, OrientedPoint(nan, 0, 0)), 0.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(c.got, c.want, 1e-12);
    }
}

TEST(NavObservers, TrustWeightedLikelihoodsReadTheTrustGridWithinItsBounds) {
    GridMap g = obsGrid(10, 10, 1.0);
    GridMap trust = obsGrid(1, 3, 0.5);  // covers columns 0..2 of row 0 only
    PointList const scan = {{1.2, 0.2}, {2.2, 0.2}, {3.2, 0.2}, {4.2, 0.2}};
    // 0.5 + 0.5 + 0 (no trust cell) + 0: mean 0.25; heuristic 0.3 x 0.5 + 0.7 x 0.25.
    EXPECT_NEAR(computeLikelihoodW(g, trust, scan, OrientedPoint(0, 0, 0)), 0.25, 1e-12);
    EXPECT_NEAR(computeLikelihoodHeuristicW(g, trust, scan, OrientedPoint(0, 0, 0)), 0.325, 1e-12);
}

TEST(NavObservers, PoseListsFollowTheMode) {
    GridMap g = obsGrid(10, 10, 1.0);
    std::vector<OrientedPoint> const poses = {{0, 0, 0}, {1, 1, 0}, {-3, 0, 0}};
    PointList const scan = {{1.0, 1.0}, {2.0, 2.0}};
    EXPECT_EQ(computeLikelihood(g, scan, poses, 0), (std::vector<double>{1.0, 1.0, 0.0}));
    EXPECT_EQ(computeLikelihood(g, scan, poses, 1), (std::vector<double>{1.0, 1.0, 0.0}));
    EXPECT_EQ(computeLikelihood(g, scan, poses, 2), (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(computeLikelihoodW(g, g, scan, poses, 7), (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(computeInlierRatio(g, scan, poses, 0.5), (std::vector<double>{1.0, 1.0, 0.0}));
}

TEST(NavObservers, LineMatchScoreTable) {
    Line const map_line({0, 0}, {2, 0});
    auto turned = [](double deg) {
        double const a = deg2rad(deg);
        return Line({0.5, 0.0}, {0.5 + std::cos(a), std::sin(a)});
    };
    struct Case {
        char const* label;
        Line observed;
        double want;
    };
    Case const cases[] = {
        {"3 cm off, inside: 1", Line({0.5, 0.03}, {1.5, 0.03}), 1.0},
        {"the other way round: 1", Line({1.5, 0.03}, {0.5, 0.03}), 1.0},
        {"16 cm off: distance score 0.5", Line({0.5, 0.16}, {1.5, 0.16}), 0.75},
        {"turned by 12 degrees: 0", turned(12), 0.0},
        {"half over the end: k = 0.25 / 0.9", Line({1.5, 0}, {3.5, 0}), 0.5 * 2 * (0.25 / 0.9)},
        {"0.6 m off: 0", Line({0.5, 0.6}, {1.5, 0.6}), 0.0},
        {"beyond the line's end: no overlap", Line({2.5, 0}, {3.5, 0}), 0.0},
        {"a point, not a line: 0", Line({1.0, 0.0}, {1.0, 0.0}), 0.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(lineMatchScore(map_line, c.observed), c.want, 1e-9);
    }
    // Turned by 8 degrees: the direction score falls, the feet stay within the line.
    double const f = 0.4 / ((deg2rad(8) - deg2rad(3)) / deg2rad(10) + 0.4);
    double const d = (0.0 + std::sin(deg2rad(8))) / 2;
    double const r = 0.2 / (2 * (d - 0.06) + 0.2);
    EXPECT_NEAR(lineMatchScore(map_line, turned(8)), 0.5 * f + 0.5 * r, 1e-9);
}

TEST(NavObservers, LineLikelihoodWeighsLinesByLength) {
    LineList const map_lines = {Line({0, 0}, {2, 0}), Line({0, 1}, {0, 3})};
    // The first observed line matches the first map line fully, the second matches nothing.
    LineList const observed = {Line({0.5, 0.03}, {1.5, 0.03}), Line({5, 5}, {7, 5})};
    // (1.5 x 1 + 2 x 0) / 3.5
    EXPECT_NEAR(computeLikelihoodLine(map_lines, observed, OrientedPoint(0, 0, 0)), 1.5 / 3.5, 1e-12);
    // The same observed line seen from a robot at (1, 1, -pi / 2) is the map's (1.03, 0.5)..(1.03, -0.5).
    EXPECT_NEAR(computeLikelihoodLine({Line({1.0, -1}, {1.0, 1})}, {Line({0.5, 0.03}, {1.5, 0.03})},
                                      OrientedPoint(1, 1, -M_PI / 2)),
                1.0, 1e-9);
    EXPECT_EQ(computeLikelihoodLine({}, observed, OrientedPoint(0, 0, 0)), 0.0);
    EXPECT_EQ(computeLikelihoodLine(map_lines, {}, OrientedPoint(0, 0, 0)), 0.0);
}

class NavObserversSegs : public testing::Test {
protected:
    GridMapProb prob = obsByteGrid<GridMapProb>(100, 100, 0.05, -2.5, -2.5, 255);
    GridMapTrust trust = obsByteGrid<GridMapTrust>(100, 100, 0.05, -2.5, -2.5, 100);
    LaserSegsObserver observer{prob, trust};
};

// Every second point is read and the sum divided by the points read: 5 for 10 points and for 9.
TEST_F(NavObserversSegs, SegmentScoreDividesByThePointsItReads) {
    for (int i = 0; i < 10; ++i) observer.scan_.emplace_back(0.1 * i, 0.0);
    obsSet(prob, 0.0, 0.0, 0);  // point 0 reads 0: 4 of the 5 points read hold probability 1
    struct Case {
        char const* label;
        LaserSegment segment;
        double want;
    };
    Case const cases[] = {
        {"10 points: 4 / 5", obsSegment(0, 9, 1.0, 0.0), 0.8},
        {"9 points: 4 / 5, not 4 / 4", obsSegment(0, 8, 1.0, 0.0), 0.8},
        {"8 points from 1: 1, 3, 5, 7", obsSegment(1, 8, 1.0, 0.0), 1.0},
        {"no points", LaserSegment(), 0.0},
        {"past the end of the scan: only the points it holds", obsSegment(6, 20, 1.0, 0.0), 1.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        double t = -1.0;
        EXPECT_NEAR(observer.computeLikelihoodLaserSeg(OrientedPoint(0, 0, 0), c.segment, t), c.want, 1e-6);
        EXPECT_NEAR(t, c.want, 1e-6);  // trust 1 everywhere
    }
}

TEST_F(NavObserversSegs, ATrustGridSmallerThanTheMapGivesNoTrustOutside) {
    trust = obsByteGrid<GridMapTrust>(10, 10, 0.05, -2.5, -2.5, 100);  // the lower left corner only
    for (int i = 0; i < 10; ++i) observer.scan_.emplace_back(0.1 * i, 0.0);
    double t = -1.0;
    EXPECT_NEAR(observer.computeLikelihoodLaserSeg(OrientedPoint(0, 0, 0), obsSegment(0, 9, 1.0, 0.0), t), 1.0, 1e-6);
    EXPECT_EQ(t, 0.0);
}

TEST_F(NavObserversSegs, SegmentWeightsTable) {
    struct Case {
        char const* label;
        std::vector<double> lengths, angles, probabilities, trusts;
        bool variety;
        double want;
        bool structure;
    };
    double const q = M_PI / 2;
    Case const cases[] = {
        {"two directions: 2.4 / 3", {1, 2}, {0, q}, {0.8, 0.8}, {1, 1}, true, 0.8, true},
        {"one direction, support past 1 once: the floor", {1, 2}, {0, 0}, {0.8, 0.8}, {1, 1}, true, 1e-5, false},
        {"no variety in the scan: 2.4 / 3 / 3", {1, 2}, {0, q}, {0.8, 0.8}, {1, 1}, false, 0.8 / 3, false},
        {"5 and 175 degrees are one direction",
         {1, 2},
         {deg2rad(5), deg2rad(175)},
         {0.8, 0.8},
         {1, 1},
         true,
         1e-5,
         false},
        {"support past 1 twice: structure in one direction", {2, 2}, {0, 0}, {0.8, 0.8}, {1, 1}, true, 0.8, true},
        {"an untrusted segment does not count", {1, 2}, {0, q}, {0.8, 0.8}, {0.5, 1}, true, 1e-5, false},
        {"nothing supported: the floor", {1, 2}, {0, q}, {0.0, 0.0}, {1, 1}, true, 1e-5, false},
        {"no segments: the floor", {}, {}, {}, {}, true, 1e-5, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        observer.segments_.clear();
        observer.total_length_ = 0.0;
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            observer.segments_.push_back(obsSegment(0, 9, c.lengths[i], c.angles[i]));
            observer.total_length_ += c.lengths[i];
        }
        observer.has_variety_ = c.variety;
        bool structure = !c.structure;
        EXPECT_NEAR(observer.caculateSegsWeight(structure, c.probabilities, c.trusts), c.want, 1e-12);
        EXPECT_EQ(structure, c.structure);
    }
}

// A list of poses gives up a segment once its trust can no longer reach seg_weight_thres_; every weight
// stays the one that reading every point gives (computeLikelihoodLaserSeg of each segment, then
// caculateSegsWeight), on a blurred room, with trust 1 and with trust above 1 (where a bound of 1 would
// give up segments that pass).
TEST_F(NavObserversSegs, PoseListsGiveUpHopelessSegmentsWithTheSameWeights) {
    prob = obsByteGrid<GridMapProb>(100, 100, 0.05, -2.5, -2.5, 0);
    PointList scan;
    for (int i = 0; i <= 80; ++i) scan.emplace_back(1.8, -0.8 + 0.02 * i);
    for (int i = 0; i <= 80; ++i) scan.emplace_back(1.8 - 0.025 * i, 0.8);
    for (int i = 0; i <= 60; ++i) scan.emplace_back(-0.2, 0.8 - 0.025 * i);
    auto raise = [this](double x, double y, uint8_t v) {
        uint8_t& cell = prob.cells[size_t(nearestCell(y, prob.originY, prob.resolution))]
                                  [size_t(nearestCell(x, prob.originX, prob.resolution))];
        cell = std::max(cell, v);
    };
    for (auto const& p : scan) {
        for (int d = -2; d <= 2; ++d) {  // the walls blurred over two cells each side
            uint8_t const v = uint8_t(255 - 60 * std::abs(d));
            raise(p.x + 0.05 * d, p.y, v);
            raise(p.x, p.y + 0.05 * d, v);
        }
    }
    observer.setLaserScan(scan);
    ASSERT_GE(observer.segments_.size(), 3u);
    std::vector<OrientedPoint> poses{{0, 0, 0}};
    uint32_t r = 7;
    auto next = [&r](double half) {
        r = r * 1664525u + 1013904223u;
        return half * (2.0 * double(r >> 8) / double(1u << 24) - 1.0);
    };
    for (int k = 0; k < 400; ++k) {
        double const half = k % 2 ? 0.04 : 0.15;  // near the truth, and farther
        poses.emplace_back(next(half), next(half), next(half));
    }
    for (bool above : {false, true}) {
        SCOPED_TRACE(above ? "trust 1.4, a few cells 1.5 to 1.8" : "trust 1 everywhere");
        trust = obsByteGrid<GridMapTrust>(100, 100, 0.05, -2.5, -2.5, above ? 140 : 100);
        if (above)
            for (int i = 0; i < 100; i += 3) trust.cells[size_t(i)][size_t((7 * i) % 100)] = uint8_t(150 + (i % 31));
        std::vector<double> weights;
        observer.computePoseWeightWithSegs(poses, weights, false);
        ASSERT_EQ(weights.size(), poses.size());
        int trusted = 0, untrusted = 0;
        for (size_t k = 0; k < poses.size(); ++k) {
            std::vector<double> probabilities, trusts;
            for (auto const& segment : observer.segments_) {
                double t = 0.0;
                probabilities.push_back(observer.computeLikelihoodLaserSeg(poses[k], segment, t));
                trusts.push_back(t);
                (t >= observer.seg_weight_thres_ ? trusted : untrusted) += 1;
            }
            bool structure = false;
            ASSERT_EQ(weights[k], observer.caculateSegsWeight(structure, probabilities, trusts)) << "pose " << k;
        }
        EXPECT_GT(trusted, 100);  // both sides of the threshold are met
        EXPECT_GT(untrusted, 100);
    }
}

TEST_F(NavObserversSegs, LongSegmentsAreCappedInTheWeighting) {
    PointList scan;
    for (int i = 0; i <= 150; ++i) scan.emplace_back(1.0, -1.5 + 0.02 * i);  // 3 m
    for (int i = 0; i <= 50; ++i) scan.emplace_back(3.0, 2.0 + 0.02 * i);    // 1 m, 2.5 m away
    observer.setLaserScan(scan);
    ASSERT_EQ(observer.segments_.size(), 2u);
    EXPECT_NEAR(observer.segments_[0].length, 2.0, 1e-12);
    EXPECT_NEAR(observer.segments_[1].length, 1.0, 1e-6);
    EXPECT_NEAR(observer.total_length_, 3.0, 1e-6);
}

// An L of two walls drawn into an empty map: the pose the scan was taken from weighs far more than one
// 0.3 m beside it; a pose off the map and a scan of NaN points weigh the floor.
TEST_F(NavObserversSegs, PoseWeightsPickTheTruePose) {
    prob = obsByteGrid<GridMapProb>(100, 100, 0.05, -2.5, -2.5, 0);
    PointList scan;
    for (int i = 0; i <= 60; ++i) scan.emplace_back(1.5, -0.6 + 0.02 * i);
    for (int i = 0; i <= 60; ++i) scan.emplace_back(1.5 - 0.02 * i, 0.6);
    for (auto const& p : scan) obsSet(prob, p.x, p.y, 255);
    EXPECT_TRUE(observer.setLaserScan(scan));
    bool structure = false;
    double const at_truth = observer.computePoseWeightWithSegs(structure, OrientedPoint(0, 0, 0));
    EXPECT_GT(at_truth, 0.9);
    EXPECT_TRUE(structure);
    std::vector<double> weights = {7.0};
    observer.computePoseWeightWithSegs({{0, 0, 0}, {0.3, 0, 0}, {9, 9, 0}}, weights, false);
    ASSERT_EQ(weights.size(), 3u);
    EXPECT_EQ(weights[0], at_truth);
    EXPECT_LT(weights[1], 0.1);
    EXPECT_EQ(weights[2], 1e-5);

    testing::internal::CaptureStdout();
    observer.setLaserScan(PointList(20, point<double>(std::nan(""), 1.0)));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("non-finite"), std::string::npos);
    EXPECT_EQ(observer.computePoseWeightWithSegs(structure, OrientedPoint(0, 0, 0)), 1e-5);
}

TEST(NavObservers, CameraLinesScoreTheCellsTheyCross) {
    // 0.1 m cells; three lines along rows 1, 3 and 5 whose cells hold 81 of 100, 9 of 10 and 10 of 10.
    GridMapProb map = obsByteGrid<GridMapProb>(10, 100, 0.1, 0.0, 0.0, 0);
    for (int c = 0; c < 81; ++c) map.cells[1][c] = 255;
    for (int c = 0; c < 9; ++c) map.cells[3][c] = 255;
    for (int c = 0; c < 10; ++c) map.cells[5][c] = 255;
    auto line = [](double x1, double y1, double x2, double y2) {
        VisionLine l;
        l.x1 = x1;
        l.y1 = y1;
        l.x2 = x2;
        l.y2 = y2;
        return l;
    };
    std::vector<VisionLine> const lines = {line(0, 0.1, 9.9, 0.1), line(0, 0.3, 0.9, 0.3), line(0, 0.5, 0.9, 0.5)};
    VisionObserver v;
    OrientedPoint const at(0, 0, 0);
    EXPECT_NEAR(v.weightOneLine(at, lines[0], map), 0.81, 1e-12);
    EXPECT_NEAR(v.weightOneLine(at, lines[1], map), 0.9, 1e-12);
    EXPECT_NEAR(v.computeLineWeight(at, lines, map), 0.95, 1e-12);  // 0.81 is below 0.82
    int index = 7;
    EXPECT_NEAR(v.bestMatchLine(at, lines, map, index), 1.0, 1e-12);
    EXPECT_EQ(index, 2);
    // Seen from 0.5 m further left, the third line's cells run half off the grid: they count 0.
    EXPECT_NEAR(v.weightOneLine(OrientedPoint(-0.5, 0, 0), lines[2], map), 0.5, 1e-12);
    EXPECT_EQ(v.computeLineWeight(at, {}, map), 0.0);
    EXPECT_EQ(v.bestMatchLine(at, {line(0, 0.8, 0.9, 0.8)}, map, index), 0.0);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(v.weightOneLine(at, line(std::nan(""), 0, 1, 0), map), 0.0);
}

TEST(NavObservers, VisionLineGridDrawsTheGaussianOfTheDistance) {
    auto line = [](double x1, double y1, double x2, double y2, int type) {
        VisionLine l;
        l.x1 = x1;
        l.y1 = y1;
        l.x2 = x2;
        l.y2 = y2;
        l.type = type;
        return l;
    };
    GridMapProb grid = obsByteGrid<GridMapProb>(60, 60, 0.05, -1.0, -1.0, 0);
    ASSERT_TRUE(computeVisionLineGridMap({line(0, 0, 1, 0, 3)}, grid));
    for (int c = 20; c <= 40; ++c) {
        SCOPED_TRACE("column " + std::to_string(c));
        EXPECT_EQ(grid.cells[20][c], 255);
        EXPECT_EQ(grid.cells[16][c], 11);  // round(exp(-0.04 / 0.0128) x 255) = round(11.2)
        EXPECT_EQ(grid.cells[24][c], 11);
        EXPECT_EQ(grid.cells[15][c], 0);
    }
    EXPECT_EQ(grid.cells[20][45], 0);  // five cells past the end

    GridMap field;
    field.width = 60;
    field.height = 60;
    field.resolution = 0.05;
    field.originX = field.originY = -1.0;
    field.cells.assign(60, std::vector<double>(60, 0.0));
    ASSERT_TRUE(computeVisionLineGridMap({line(0, 0, 1, 0, 3)}, field));
    EXPECT_EQ(field.cells[20][30], 1.0);
    EXPECT_NEAR(field.cells[16][30], std::exp(-0.04 / 0.0128), 1e-12);

    // A later grid of 0.1 m gets its own kernel: one cell off the line is 0.1 m away, exp(-0.78125).
    GridMapProb coarse = obsByteGrid<GridMapProb>(30, 30, 0.1, -1.0, -1.0, 0);
    ASSERT_TRUE(computeVisionLineGridMap({line(0, 0, 1, 0, 3)}, coarse));
    EXPECT_EQ(coarse.cells[11][15], static_cast<uint8_t>(std::lround(std::exp(-0.78125) * 255)));

    GridMapProb untouched = obsByteGrid<GridMapProb>(60, 60, 0.05, -1.0, -1.0, 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(computeVisionLineGridMap({line(0, 0, 1, 0, 1), line(0, 0.5, 1, 0.5, 2)}, untouched));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Map vision lines have different colors!\n");
    for (auto const& row : untouched.cells)
        for (uint8_t v : row) ASSERT_EQ(v, 0);
    EXPECT_TRUE(computeVisionLineGridMap({}, untouched));
}

// Two threads drawing grids of two resolutions at once each get their own resolution's field.
TEST(NavObservers, VisionLineGridsOfTwoResolutionsOnTwoThreads) {
    VisionLine l;
    l.x2 = 1.0;
    auto draw = [&l](double resolution, int cells) {
        GridMap g;
        g.width = g.height = cells;
        g.resolution = resolution;
        g.originX = g.originY = -1.0;
        for (int i = 0; i < 20; ++i) {
            g.cells.assign(cells, std::vector<double>(cells, 0.0));
            computeVisionLineGridMap({l}, g);
        }
        return g;
    };
    GridMap fine, coarse;
    std::thread a([&] { fine = draw(0.02, 100); });
    std::thread b([&] { coarse = draw(0.08, 25); });
    a.join();
    b.join();
    EXPECT_NEAR(fine.cells[50 + 2][60], std::exp(-(0.04 * 0.04) / 0.0128), 1e-12);
    EXPECT_NEAR(coarse.cells[13 + 1][15], std::exp(-(0.08 * 0.08) / 0.0128), 1e-12);
}

class NavObserversGrowingLaser : public testing::Test {
protected:
    // 0.05 m cells over [-5, 5]^2; probability 0 and trust 50 per cent (ignored by the sight test).
    GridMapProb prob = obsByteGrid<GridMapProb>(201, 201, 0.05, -5.0, -5.0, 0);
    GridMapTrust trust = obsByteGrid<GridMapTrust>(201, 201, 0.05, -5.0, -5.0, 50);
    std::shared_ptr<Logger> logger = std::make_shared<Logger>("LOC");

    void fullCell(double x, double y) {
        obsSet(prob, x, y, 255);
        obsSetTrust(trust, x, y, 100);
    }
    double score(PointList const& scan) {
        return computeLikelihoodWithGrowingLaser(logger, prob, trust, scan, OrientedPoint(0, 0, 0));
    }
};

TEST_F(NavObserversGrowingLaser, PointsOnFullCellsScoreTheirCount) {
    PointList const scan = {{2, 0}, {0, 2}, {-2, 0}, {0, -2}, {1.5, 1.5}};
    for (auto const& p : scan) fullCell(p.x, p.y);
    EXPECT_NEAR(score(scan), 5.0, 1e-6);
    EXPECT_EQ(score({}), 0.0);
    EXPECT_EQ(score({{4, 4}}), 0.0);  // an empty cell
    EXPECT_NEAR(score({{2, 0}, {std::nan(""), 1.0}}), 1.0, 1e-6);
}

// Out from the sensor the ray to (2, 0) passes a fully trusted cell at 1 m and then one of 60 per cent
// at 1.5 m: the point cannot have been seen there and counts 0. Cells of 50 per cent change nothing.
TEST_F(NavObserversGrowingLaser, APointSeenThroughATrustedWallCountsNothing) {
    fullCell(2, 0);
    fullCell(0, 2);
    obsSetTrust(trust, 1.0, 0.0, 100);
    obsSetTrust(trust, 1.5, 0.0, 60);
    EXPECT_NEAR(score({{2, 0}, {0, 2}}), 1.0, 1e-6);
    obsSetTrust(trust, 1.5, 0.0, 50);
    EXPECT_NEAR(score({{2, 0}, {0, 2}}), 2.0, 1e-6);
}

// A wall at x = 2 seen at bearings -10..-5 and 5..10 degrees (every 0.5 degree), nothing between: the
// two pieces grow inwards five steps each over the mapped wall (each virtual point once); the outer
// ends would leave the scan's span and do not grow.
TEST_F(NavObserversGrowingLaser, PiecesGrowWhereTheMapContinuesThem) {
    for (double y = -1.0; y <= 1.0; y += 0.01) fullCell(2.0, y);
    PointList scan;
    for (int i = 0; i <= 10; ++i) {
        double const a = deg2rad(-10 + 0.5 * i);
        scan.emplace_back(2.0, 2.0 * std::tan(a));
    }
    for (int i = 0; i <= 10; ++i) {
        double const a = deg2rad(5 + 0.5 * i);
        scan.emplace_back(2.0, 2.0 * std::tan(a));
    }
    EXPECT_NEAR(score(scan), 22.0 + 10.0, 1e-4);
    // Something seen 1 m away at -3.5 degrees, three steps from the -5 degree end: that growth takes
    // two steps and stops; the other takes its five.
    PointList blocked = scan;
    blocked.emplace_back(std::cos(deg2rad(-3.5)), std::sin(deg2rad(-3.5)));
    EXPECT_NEAR(score(blocked), 22.0 + 2.0 + 5.0, 1e-4);
}
