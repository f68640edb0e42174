// The brute-force scan matcher: candidate grid built from the window, scoring by map cells and by the
// segment observer, ties, failures, level lists, and the correction on the test kit's site.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NavMatchSite.h"
#include "loc/observe_model_segs.h"
#include "nav/scan_match.h"

using namespace yqind_libs;

namespace {

constexpr double kSmDeg = M_PI / 180.0;

// A dark grid of w x h cells from the origin.
GridMapProb smGrid(int w, int h, double res) {
    GridMapProb g;
    g.width = w;
    g.height = h;
    g.resolution = res;
    g.cells.assign(h, std::vector<uint8_t>(w, 0));
    return g;
}

// Sets the cell under the world point.
void smLight(GridMapProb& g, double x, double y, uint8_t v) {
    g.cells[nearestCell(y, g.originY, g.resolution)][nearestCell(x, g.originX, g.resolution)] = v;
}

std::string smStdout() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

OrientedPoint const kSmRef(1.0, 1.0, 0.0);
PointList const kSmOnePoint = {{0.0, 0.0}};

}  // namespace

TEST(NavScanMatch, ZeroWindowScoresTheReferencePoseOnly) {
    GridMapProb map = smGrid(60, 60, 0.05);
    smLight(map, 1.0, 1.0, 51);    // 0.2 under the reference pose
    smLight(map, 1.05, 1.0, 255);  // brighter next door, never tried
    scanMatch m;
    EXPECT_TRUE(m.processScanMatching(&map, kSmOnePoint, kSmRef, OrientedPoint(0, 0, 0), false, -1));
    double score = 0;
    OrientedPoint offset(9, 9, 9);
    OrientedPoint const pose = m.getResult(score, offset);
    EXPECT_DOUBLE_EQ(score, 0.2);
    EXPECT_EQ(pose.x, 1.0);
    EXPECT_EQ(pose.y, 1.0);
    EXPECT_EQ(offset.x, 0.0);
    ASSERT_EQ(m.m_last_levels.size(), 1u);
    EXPECT_EQ(m.m_last_levels[0], std::vector<double>(6, 0.0));

    // Below 0.1 under the reference pose: nothing qualifies.
    smLight(map, 1.0, 1.0, 20);
    EXPECT_FALSE(m.processScanMatching(&map, kSmOnePoint, kSmRef, OrientedPoint(0, 0, 0), false, -1));
    EXPECT_EQ(m.m_score, 0.0);
}

TEST(NavScanMatch, LevelFromTheWindowIsItsQuarterStepAndAbsoluteRange) {
    GridMapProb map = smGrid(60, 60, 0.05);
    scanMatch m;
    m.processScanMatching(&map, kSmOnePoint, kSmRef, OrientedPoint(0.2, -0.08, -0.1), false, -1);
    ASSERT_EQ(m.m_last_levels.size(), 1u);
    std::vector<double> const want = {0.05, 0.2, 0.02, 0.08, 0.025, 0.1};
    EXPECT_EQ(m.m_last_levels[0], want);
}

TEST(NavScanMatch, WindowIsBothCentreAndHalfWidth) {
    // Window (0.2, 0, 0): x offsets 0, 0.05, ..., 0.4; y and angle only 0. A single bright cell at an
    // x offset is found exactly when that offset is tried.
    struct Case {
        char const* label;
        double cell_offset;
        bool found;
    } const cases[] = {
        {"offset 0 (the centre minus the half width)", 0.0, true},
        {"offset 0.05", 0.05, true},
        {"offset 0.2 (the window itself)", 0.2, true},
        {"offset 0.4 (centre plus half width)", 0.4, true},
        {"offset -0.05 lies before the search", -0.05, false},
        {"offset 0.45 lies beyond it", 0.45, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        GridMapProb map = smGrid(60, 60, 0.05);
        smLight(map, 1.0 + c.cell_offset, 1.0, 255);
        scanMatch m;
        EXPECT_EQ(m.processScanMatching(&map, kSmOnePoint, kSmRef, OrientedPoint(0.2, 0, 0), false, -1), c.found);
        if (c.found) {
            EXPECT_NEAR(m.m_offset.x, c.cell_offset, 1e-12);
            EXPECT_NEAR(m.m_result_pose.x, 1.0 + c.cell_offset, 1e-12);
            EXPECT_DOUBLE_EQ(m.m_score, 1.0);
        }
    }
}

TEST(NavScanMatch, AxisValuesAreCountedByIndexSoTheLastOneIsNotLost) {
    // Repeated addition of a quarter step overshoots the range on these windows and drops the last
    // value (8 instead of 9); the index keeps all 9, the last one on the range.
    struct Case {
        char const* label;
        double window;
    } const cases[] = {{"0.15 m", 0.15}, {"0.3 m", 0.3}, {"5 degrees", 5 * kSmDeg}, {"0.2 m", 0.2}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(scanMatchAxisCount(c.window / 4, c.window), 9);
    }
    EXPECT_EQ(scanMatchAxisCount(0.01, 0.0), 1);
    EXPECT_EQ(scanMatchAxisCount(0.01, 0.025), 6);  // -0.025 .. 0.025 in 0.01: five steps
    EXPECT_EQ(scanMatchAxisCount(0.01, 0.027), 6);  // not beyond the range
    EXPECT_EQ(scanMatchAxisCount(-0.05, 0.2), 9);   // the step by its absolute value
    EXPECT_EQ(scanMatchAxisCount(0.01, -0.1), 0);
    EXPECT_EQ(scanMatchAxisCount(0.01, std::nan("")), 0);
    EXPECT_EQ(scanMatchAxisCount(0.01, std::numeric_limits<double>::infinity()), 0);

    // Window (0.15, 0, 0): 9 x offsets from 0 to 0.3; the bright cell at 0.3 is found.
    GridMapProb map = smGrid(200, 200, 0.0125);
    smLight(map, 1.3, 1.0, 255);
    scanMatch m;
    ASSERT_TRUE(m.processScanMatching(&map, kSmOnePoint, kSmRef, OrientedPoint(0.15, 0, 0), false, -1));
    EXPECT_NEAR(m.m_offset.x, 0.3, 1e-12);
}

TEST(NavScanMatch, TiesKeepTheFirstCandidateInLoopOrder) {
    struct Case {
        char const* label;
        double res;
        PointList scan;
        OrientedPoint window;
        point<double> first, second;  // world positions of the two equal bright cells
        OrientedPoint want;           // expected offset
    } const cases[] = {
        {"x: the smaller offset", 0.05, kSmOnePoint, {0.2, 0, 0}, {1.3, 1.0}, {1.1, 1.0}, {0.1, 0, 0}},
        {"x before y: the smaller x wins over the smaller y",
         0.05,
         kSmOnePoint,
         {0.2, 0.2, 0},
         {1.1, 1.3},
         {1.3, 1.1},
         {0.1, 0.3, 0}},
        {"y before angle: the smaller y wins over the smaller angle",
         0.01,
         {{1.0, 0.0}},
         {0, 0.2, 0.2},
         {2.0, 1.2},
         {1.0 + std::cos(0.3), 1.0 + std::sin(0.3)},
         {0, 0, 0.3}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        GridMapProb map = smGrid(static_cast<int>(3.0 / c.res), static_cast<int>(3.0 / c.res), c.res);
        smLight(map, c.first.x, c.first.y, 200);
        smLight(map, c.second.x, c.second.y, 200);
        scanMatch m;
        ASSERT_TRUE(m.processScanMatching(&map, c.scan, kSmRef, c.window, false, -1));
        EXPECT_NEAR(m.m_offset.x, c.want.x, 1e-12);
        EXPECT_NEAR(m.m_offset.y, c.want.y, 1e-12);
        EXPECT_NEAR(m.m_offset.theta, c.want.theta, 1e-12);
    }
}

TEST(NavScanMatch, FailedSearchesKeepThePreviousResult) {
    GridMapProb map = smGrid(60, 60, 0.05);
    smLight(map, 1.1, 1.0, 255);
    scanMatch m;
    ASSERT_TRUE(m.processScanMatching(&map, kSmOnePoint, kSmRef, OrientedPoint(0.2, 0, 0), false, -1));
    OrientedPoint const kept = m.m_result_pose;
    struct Case {
        char const* label;
        PointList scan;
        bool use_segs;
        double filter;
    } const cases[] = {
        {"scan entirely off the map", {{50.0, 50.0}, {-40.0, 3.0}}, false, -1},
        {"empty scan", {}, false, -1},
        {"segment scoring without an observer", kSmOnePoint, true, -1},
        {"filter switch on: a one-point scan becomes empty", kSmOnePoint, false, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        OrientedPoint const window(0.2, 0, 0.01);
        EXPECT_FALSE(m.processScanMatching(&map, c.scan, kSmRef, window, c.use_segs, c.filter));
        double score = 9;
        OrientedPoint offset;
        OrientedPoint const pose = m.getResult(score, offset);
        EXPECT_EQ(score, 0.0);
        EXPECT_EQ(pose.x, kept.x);
        EXPECT_EQ(pose.y, kept.y);
        // The offset is the window the search was centred on.
        EXPECT_EQ(offset.x, window.x);
        EXPECT_EQ(offset.theta, window.theta);
    }
    // A negative filter switch keeps the scan as given; a positive one with k 0 keeps two or more points.
    PointList const two = {{0.0, 0.0}, {5.0, 5.0}};
    m.processScanMatching(&map, two, kSmRef, OrientedPoint(0, 0, 0), false, -1);
    EXPECT_EQ(m.m_scan.size(), 2u);
    m.processScanMatching(&map, two, kSmRef, OrientedPoint(0, 0, 0), false, 1);
    EXPECT_EQ(m.m_scan.size(), 2u);
    scanMatch no_map;
    no_map.m_scan = kSmOnePoint;
    EXPECT_EQ(no_map.bruteForceSearch(0.01, 0.1, 0.01, 0.1, 0.01, 0.1), 0.0);
}

TEST(NavScanMatch, SetParamsTakesTwoLevelsOfSixValues) {
    scanMatch m;
    auto const defaults = m.m_match_params;
    ASSERT_EQ(defaults.size(), 2u);
    std::vector<double> const first = {0.1, 0.8, 0.1, 0.4, 3 * kSmDeg, 60 * kSmDeg};
    std::vector<double> const second = {0.025, 0.1, 0.015, 0.06, 0.5 * kSmDeg, 3 * kSmDeg};
    for (int i = 0; i < 6; ++i) {
        EXPECT_DOUBLE_EQ(defaults[0][i], first[i]);
        EXPECT_DOUBLE_EQ(defaults[1][i], second[i]);
    }
    std::vector<double> const six = {0.05, 0.2, 0.05, 0.2, 0.01, 0.05};
    struct Case {
        char const* label;
        std::vector<std::vector<double>> levels;
        bool taken;
        char const* prints;
    } const cases[] = {
        {"empty: ignored silently", {}, false, ""},
        {"3 levels", {six, six, six}, false, "Error size of match_param\n"},
        {"5 values in a level", {six, {0.05, 0.2, 0.05, 0.2, 0.01}}, false, "Error size of match_param\n"},
        {"one level", {six}, false, "Error size of match_param\n"},
        {"2 levels of 6", {six, second}, true, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        scanMatch s;
        testing::internal::CaptureStdout();
        s.setParams(c.levels);
        EXPECT_EQ(smStdout(), c.prints);
        EXPECT_EQ(s.m_match_params, c.taken ? c.levels : defaults);
    }
    EXPECT_EQ(m.scanMatching({}), 0.0);
}

TEST(NavScanMatch, FindsTheCorrectionOnTheSiteByGridAndBySegments) {
    // The true pose lies (0.15, -0.1, 4 deg) from the reference; the window (0.12, -0.08, 3 deg) searches
    // x 0 .. 0.24 in 0.03, y -0.16 .. 0 in 0.02 and 0 .. 6 deg in 0.75 deg. Grid scoring finds the
    // correction within one step on every axis. The segment weights are flat within a map cell (5 cm,
    // more than two y steps) and change little with heading: they are held to two steps per axis
    // (measured: x within one, y up to 2 and heading up to 1.33 steps).
    navmatchsite::Site const site;
    GridMapProb prob = site.prob;
    OrientedPoint const truth_offset(0.15, -0.1, 4 * kSmDeg);
    OrientedPoint const window(0.12, -0.08, 3 * kSmDeg);
    struct Case {
        char const* label;
        OrientedPoint ref;
    } const cases[] = {
        {"hall, west", {6.0, 4.5, 0.3}},   {"hall, by the tags", {4.0, 3.0, 0.0}}, {"office", {10.0, 7.0, 1.2}},
        {"hall, east", {15.0, 4.0, -0.5}}, {"corridor", {20.0, 7.0, 3.0}},         {"hall, north", {8.0, 10.0, 2.0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        OrientedPoint const truth = navmatchsite::composeNav(c.ref, truth_offset);
        PointList const scan = site.scanAt(truth);
        for (bool segs : {false, true}) {
            SCOPED_TRACE(segs ? "segment scoring" : "grid scoring");
            LaserSegsObserver observer(prob, site.trust);
            scanMatch m;
            m.m_segs_observer = &observer;
            ASSERT_TRUE(m.processScanMatching(&prob, scan, c.ref, window, segs, -1));
            double score = 0;
            OrientedPoint offset;
            OrientedPoint const pose = m.getResult(score, offset);
            double const steps = segs ? 2.0 : 1.0;
            EXPECT_LE(std::fabs(offset.x - truth_offset.x), 0.03 + 1e-9);
            EXPECT_LE(std::fabs(offset.y - truth_offset.y), steps * 0.02 + 1e-9);
            EXPECT_LE(std::fabs(offset.theta - truth_offset.theta), steps * 0.75 * kSmDeg + 1e-9);
            // The pose is the offset applied to the reference.
            OrientedPoint const expected = navmatchsite::composeNav(c.ref, offset);
            EXPECT_NEAR(pose.x, expected.x, 1e-9);
            EXPECT_NEAR(pose.y, expected.y, 1e-9);
            EXPECT_GE(score, 0.1);
            std::printf(
                "[ scanMatch ] %s, %s: offset (%.3f, %.3f, %.2f deg), score %.3f; truth (0.150, -0.100, 4.00)\n",
                c.label, segs ? "segments" : "grid", offset.x, offset.y, offset.theta / kSmDeg, score);
        }
    }
}

TEST(NavScanMatch, BadScansDoNotCrash) {
    navmatchsite::Site const site;
    GridMapProb prob = site.prob;
    LaserSegsObserver observer(prob, site.trust);
    double const nan = std::numeric_limits<double>::quiet_NaN();
    PointList huge(100000);
    for (size_t i = 0; i < huge.size(); ++i) {
        double const a = -2.3 + 4.6 * static_cast<double>(i) / huge.size();
        huge[i] = point<double>(3.0 * std::cos(a), 3.0 * std::sin(a));
    }
    PointList with_nan = site.scanAt(OrientedPoint(6.0, 4.5, 0.3));
    for (size_t i = 0; i < with_nan.size(); i += 7) with_nan[i] = point<double>(nan, nan);
    struct Case {
        char const* label;
        PointList scan;
        OrientedPoint window;
    } const cases[] = {
        {"no points", {}, {0.1, 0.1, 0.05}},
        {"one point", {{1.0, 0.0}}, {0.1, 0.1, 0.05}},
        {"100,000 points", huge, {0.0, 0.0, 0.0}},
        {"points that are not numbers", with_nan, {0.1, 0.1, 0.05}},
        {"a window that is not a number", {{1.0, 0.0}}, {nan, 0.1, 0.05}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        for (bool segs : {false, true}) {
            // The segment split of 100,000 points on one arc takes seconds (the observer's own cost).
            if (segs && c.scan.size() > 10000) continue;
            scanMatch m;
            m.m_segs_observer = &observer;
            testing::internal::CaptureStdout();
            m.processScanMatching(&prob, c.scan, OrientedPoint(6.0, 4.5, 0.3), c.window, segs, 1);
            smStdout();
            EXPECT_TRUE(std::isfinite(m.m_score));
        }
    }
}
