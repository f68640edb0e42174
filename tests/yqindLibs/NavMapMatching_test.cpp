// Map matching: loading a trust-marked point map into the trust-weighted probability grid and the ICP,
// and matching scans with either or both matchers, on hand-made maps and the test kit's site.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "NavMatchSite.h"
#include "nav/map_matching.h"

using namespace yqind_libs;

namespace {

// Trust-marked points are loaded into a MapMatching, then the tests read its grids cell by cell or
// match scans against them. loadMap has to succeed before match answers true, and a later failed
// load withdraws that again. In match the window and the pose are both input and output: the
// window comes in as the search range and leaves as the best offset, so the tests set them afresh
// where a case depends on them. Console text is captured around calls that are expected to print.
constexpr double kMmDeg = M_PI / 180.0;

// Ends the capture as well as reading it. It is therefore also called where the text is ignored,
// since gtest allows one stdout capture at a time.
std::string mmStdout() {
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// n points along x from (0, 0), 0.5 m apart, every one with the trust mark.
std::vector<PointTrust> mmRow(int n, uint8_t trust = 100) {
    std::vector<PointTrust> out;
    // 0.5 m is ten grid cells, so no two points of a row share a cell or a neighbouring cell.
    for (int i = 0; i < n; ++i) out.emplace_back(0.5 * i, 0.0, trust);
    return out;
}

// Rows come from y and columns from x. The checked at() turns a position outside the grid into a
// test failure instead of a stray read.
uint8_t mmTrustAt(MapMatching const& m, double x, double y) {
    GridMapTrust const& t = m.m_trust_map;
    return t.cells.at(nearestCell(y, t.originY, t.resolution)).at(nearestCell(x, t.originX, t.resolution));
}

uint8_t mmProbAt(MapMatching const& m, double x, double y) {
    GridMapProb const& p = m.m_prob_map;
    return p.cells.at(nearestCell(y, p.originY, p.resolution)).at(nearestCell(x, p.originX, p.resolution));
}

}  // namespace

// The matcher holds the address of the segment observer, which refers to the two grids of the same
// object. A copied or moved object would keep using the members of its source.
static_assert(!std::is_copy_constructible<MapMatching>::value, "members point into the object");
static_assert(!std::is_move_constructible<MapMatching>::value, "members point into the object");
static_assert(!std::is_copy_assignable<MapMatching>::value && !std::is_move_assignable<MapMatching>::value,
              "members point into the object");

TEST(NavMapMatching, NeedsTenMapPoints) {
    struct Case {
        char const* label;
        int points;
        bool loaded;
    } const cases[] = {{"9 points", 9, false}, {"10 points", 10, true}, {"none", 0, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        MapMatching m(true, true);
        testing::internal::CaptureStdout();
        EXPECT_EQ(m.loadMap(mmRow(c.points), true), c.loaded);
        std::string const out = mmStdout();
        EXPECT_EQ(m.m_loaded, c.loaded);
        if (!c.loaded) {
            EXPECT_NE(out.find("[ERROR] "), std::string::npos) << out;
            EXPECT_NE(out.find("MapMatching:Less than 10 points in map. Just has:" + std::to_string(c.points) + "\n"),
                      std::string::npos)
                << out;
        }
    }
    // A failed load after a good one leaves the object unloaded, its grids as they were.
    MapMatching m(true, false);
    ASSERT_TRUE(m.loadMap(mmRow(10), true));
    int const width = m.m_prob_map.width;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(m.loadMap(mmRow(9), true));
    mmStdout();
    EXPECT_FALSE(m.m_loaded);
    // The old grid is still there, so a filled grid is no sign of a valid load; m_loaded is.
    EXPECT_EQ(m.m_prob_map.width, width);
    OrientedPoint offset, pose(1, 0, 0);
    double score = 0;
    EXPECT_FALSE(m.match({{1.0, 0.0}}, offset, pose, score));
}

TEST(NavMapMatching, GridsSpanTheBoundingBoxAtFiveCentimetres) {
    MapMatching m(true, false);
    // The box edges are deliberately no multiples of the cell size, to show the rounding: 5.01 /
    // 0.05 = 100.2 gives 100 + 1 columns, 2.32 / 0.05 = 46.4 gives 46 + 1 rows. The origin stays
    // at the exact minimum and is not snapped.
    std::vector<PointTrust> map = mmRow(10);  // x 0 .. 4.5
    map.emplace_back(1.0, 2.02, 100);         // y up to 2.02
    map.emplace_back(-0.51, -0.3, 100);
    ASSERT_TRUE(m.loadMap(map, true));
    EXPECT_DOUBLE_EQ(m.m_prob_map.originX, -0.51);
    EXPECT_DOUBLE_EQ(m.m_prob_map.originY, -0.3);
    EXPECT_EQ(m.m_prob_map.resolution, 0.05);
    EXPECT_EQ(m.m_prob_map.width, static_cast<int>(std::lround((4.5 + 0.51) / 0.05)) + 1);   // 101
    EXPECT_EQ(m.m_prob_map.height, static_cast<int>(std::lround((2.02 + 0.3) / 0.05)) + 1);  // 47
    EXPECT_EQ(m.m_trust_map.width, m.m_prob_map.width);
    EXPECT_EQ(m.m_trust_map.height, m.m_prob_map.height);
    EXPECT_EQ(m.m_trust_map.originX, m.m_prob_map.originX);
    // A point's own cell carries the full probability times its trust.
    EXPECT_EQ(mmProbAt(m, 1.0, 0.0), 255);
    // The nearest map point, (3, 0), is 1 m away, where nothing of its probability is left.
    EXPECT_EQ(mmProbAt(m, 3.0, 1.0), 0);
}

TEST(NavMapMatching, TrustStampsAndWeighting) {
    // Ten points far apart at trust 100, then two points closer than one cell with trust 50 and 80, one
    // with 150 and one at the box's lower left corner with 30.
    std::vector<PointTrust> map = mmRow(10);
    // The box starts at x = -1, so this point falls in column 60 and the next, at 60.6, in column
    // 61. Each stamps its trust on a 3 x 3 block: columns 59 to 61 and 60 to 62. Column 59 keeps
    // 50, the shared 60 and 61 end at 80, and column 63 (x = 2.15) stays 0.
    map.emplace_back(2.0, 1.0, 50);
    map.emplace_back(2.03, 1.0, 80);  // the next cell: shares two columns of neighbours with the first
    map.emplace_back(3.0, 1.0, 150);
    // Half of this point's block would lie at negative rows or columns, so it checks that stamping
    // stops at the grid's edge.
    map.emplace_back(-1.0, -1.0, 30);  // the lower left corner of the box
    MapMatching m(true, false);
    ASSERT_TRUE(m.loadMap(map, true));
    struct Case {
        char const* label;
        double x, y;
        uint8_t trust;
    } const cases[] = {
        {"cell only the first point stamps", 1.95, 1.0, 50},
        {"shared cell: the later point wins", 2.0, 1.0, 80},
        {"the later point's own cell", 2.05, 1.0, 80},
        {"shared diagonal neighbour", 2.0, 0.95, 80},
        {"top row of the grid (the points' own row), no row above", 2.05, 1.0, 80},
        {"beyond both", 2.15, 1.0, 0},
        {"corner point's own cell", -1.0, -1.0, 30},
        {"corner point's neighbours inside the grid", -0.95, -0.95, 30},
        {"next to the neighbours", -0.9, -1.0, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(mmTrustAt(m, c.x, c.y), c.trust);
    }
    // Weighted: round(t / 100 * p); the first point's own cell holds p = 255 (the later trust 80).
    EXPECT_EQ(mmProbAt(m, 2.0, 1.0), 204);  // 0.8 * 255
    // Trust above 100 clamps at 255 instead of wrapping round the byte (382.5 would wrap to 127).
    EXPECT_EQ(mmProbAt(m, 3.0, 1.0), 255);
    EXPECT_EQ(mmProbAt(m, -1.0, -1.0), 77);  // 0.3 * 255 = 76.5, half away from zero
}

TEST(NavMapMatching, BothMatchersOffLeaveEverythingAsItWas) {
    MapMatching m(false, false);
    testing::internal::CaptureStdout();
    // The ten-point minimum applies even when there is no matcher to load for.
    EXPECT_FALSE(m.loadMap(mmRow(9), true));
    mmStdout();
    ASSERT_TRUE(m.loadMap(mmRow(10), true));
    EXPECT_EQ(m.m_prob_map.width, 0);
    // Distinct non-zero values, so that any write to the outputs would show. With no matcher
    // enabled, true means only that nothing failed.
    OrientedPoint offset(0.1, 0.2, 0.3), pose(1.0, 2.0, 0.5);
    double score = 7.0;
    EXPECT_TRUE(m.match({{1.0, 0.0}, {2.0, 0.0}}, offset, pose, score));
    EXPECT_EQ(offset.x, 0.1);
    EXPECT_EQ(offset.theta, 0.3);
    EXPECT_EQ(pose.x, 1.0);
    EXPECT_EQ(pose.theta, 0.5);
    EXPECT_EQ(score, 7.0);
}

TEST(NavMapMatching, MatchBeforeALoadOrWithAnEmptyScanAnswersFalse) {
    MapMatching m(true, true);
    OrientedPoint offset(0.1, 0, 0), pose(1, 1, 0);
    double score = 3;
    EXPECT_FALSE(m.match({{1.0, 0.0}}, offset, pose, score));
    ASSERT_TRUE(m.loadMap(mmRow(12), true));
    EXPECT_FALSE(m.match({}, offset, pose, score));
    // Checked after both refusals: a match that answers false leaves pose, offset and score as the
    // caller passed them.
    EXPECT_EQ(pose.x, 1.0);
    EXPECT_EQ(offset.x, 0.1);
    EXPECT_EQ(score, 3.0);
}

TEST(NavMapMatching, ConstructionConfiguresTheObserverAndHandsItToTheMatcher) {
    MapMatching m(true, true);
    // These addresses are the chain from the matcher through the observer to the grids. If one
    // pointed elsewhere, the matcher would not see what loadMap writes.
    EXPECT_EQ(m.m_matcher.m_segs_observer, &m.m_segs_observer);
    EXPECT_EQ(&m.m_segs_observer.prob_map_, &m.m_prob_map);
    EXPECT_EQ(&m.m_segs_observer.trust_map_, &m.m_trust_map);
    EXPECT_TRUE(m.m_point_only);
    EXPECT_FALSE(m.m_loaded);
    Laser2Line const& l = m.m_segs_observer.laser2line_;
    EXPECT_EQ(l.minPoints, 8);
    EXPECT_EQ(l.splitDistance, 0.05);
    EXPECT_EQ(l.maxGap, 1.0);
    EXPECT_EQ(l.minLength, 0.4);
    EXPECT_TRUE(m.m_segs_observer.use_trust_);
    EXPECT_EQ(m.m_segs_observer.seg_weight_thres_, 0.9);
    EXPECT_EQ(m.m_segs_observer.min_seg_num_, 2);
    // 20 degrees in radians, about 0.349. The shortened factor is written out because
    // EXPECT_DOUBLE_EQ accepts only 4 units in the last place, and kMmDeg differs from it by more.
    EXPECT_DOUBLE_EQ(m.m_segs_observer.min_seg_variety_, 20 * 0.017453292519943);
    EXPECT_EQ(m.m_segs_observer.max_keep_len_, 3.0);
}

TEST(NavMapMatching, FailedGridSearchAnswersTrueWithZeroScoreAndOffset) {
    MapMatching m(true, false);
    ASSERT_TRUE(m.loadMap(mmRow(12), true));
    OrientedPoint offset(0.1, 0.1, 0.02), pose(50.0, 50.0, 0.0);  // the scan lands far off the map
    double score = 5;
    // True does not mean a match was found: a caller has to look at the score, where 0 marks the
    // failed grid search. The window is zeroed as well, so passing it on unchanged gives the next
    // call no range to search.
    EXPECT_TRUE(m.match({{0.0, 0.0}, {0.5, 0.0}}, offset, pose, score));
    EXPECT_EQ(score, 0.0);
    EXPECT_EQ(offset.x, 0.0);
    EXPECT_EQ(offset.y, 0.0);
    EXPECT_EQ(offset.theta, 0.0);
    EXPECT_EQ(pose.x, 50.0);
    // point_only false: the grid search weighs candidates by the segments.
    ASSERT_TRUE(m.loadMap(mmRow(12), false));
    // The answer is ignored, as only the mode matters here. Loading again on the same object is
    // enough to switch from points to segments.
    m.match({{0.0, 0.0}, {0.5, 0.0}}, offset, pose, score);
    EXPECT_TRUE(m.m_matcher.m_use_segs);
}

TEST(NavMapMatching, ZeroWindowStartsOffOnTheSiteEndWithinTwoCentimetres) {
    navmatchsite::Site const site;
    MapMatching m(true, true);
    ASSERT_TRUE(m.loadMap(site.points, true));
    OrientedPoint const truth(6.0, 4.5, 0.3);
    PointList const scan = site.scanAt(truth);
    struct Case {
        char const* label;
        OrientedPoint off;  // start = truth + off (world frame)
    } const cases[] = {
        {"(0.2, 0.2, 5 deg)", {0.2, 0.2, 5 * kMmDeg}},   {"(-0.2, 0.2, -5 deg)", {-0.2, 0.2, -5 * kMmDeg}},
        {"(0.2, -0.2, 3 deg)", {0.2, -0.2, 3 * kMmDeg}}, {"(-0.2, -0.2, -5 deg)", {-0.2, -0.2, -5 * kMmDeg}},
        {"heading only, 5 deg", {0, 0, 5 * kMmDeg}},     {"position only, 0.2 m", {0.2, 0, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        OrientedPoint pose(truth.x + c.off.x, truth.y + c.off.y, truth.theta + c.off.theta);
        // A zero window gives the grid search no room to move the pose, so the correction is left
        // to the ICP. The farthest starts are about 0.28 m off (0.2 m on both axes).
        OrientedPoint window(0, 0, 0);
        double score = 0;
        ASSERT_TRUE(m.match(scan, window, pose, score));
        EXPECT_LT(std::hypot(pose.x - truth.x, pose.y - truth.y), 0.02);
        // angleDiff compares the headings as angles, so a result a full turn away would not count
        // as an error.
        EXPECT_LT(std::fabs(angleDiff(pose.theta, truth.theta)), 0.5 * kMmDeg);
    }
}

TEST(NavMapMatching, BadInputDoesNotCrash) {
    navmatchsite::Site const site;
    double const nan = std::numeric_limits<double>::quiet_NaN();
    MapMatching m(true, true);
    std::vector<PointTrust> map = site.points;
    // Placed in the middle of the list, so the points after it must still be loaded. The bad point
    // is dropped and counted, and the load as a whole succeeds.
    map.insert(map.begin() + 5, PointTrust(nan, 1.0, 100));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(m.loadMap(map, true));
    EXPECT_NE(mmStdout().find("left out 1 map points"), std::string::npos);

    OrientedPoint const truth(6.0, 4.5, 0.3);
    PointList with_nan = site.scanAt(truth);
    // Every fifth point loses only its x; one coordinate that is not a number is enough to make a
    // point unusable.
    for (size_t i = 0; i < with_nan.size(); i += 5) with_nan[i] = point<double>(nan, 0.0);
    PointList huge(100000);
    for (size_t i = 0; i < huge.size(); ++i) {
        // Spreads the points over an arc of radius 2.5 m, from -2.3 to just under 2.3 rad.
        double const a = -2.3 + 4.6 * static_cast<double>(i) / huge.size();
        huge[i] = point<double>(2.5 * std::cos(a), 2.5 * std::sin(a));
    }
    struct Case {
        char const* label;
        PointList scan;
        bool answer;
    } const cases[] = {
        {"no points", {}, false},
        {"one point", {{1.0, 0.0}}, true},
        {"100,000 points", huge, true},
        {"points that are not numbers", with_nan, true},
        {"only points that are not numbers", {{nan, nan}, {nan, 1.0}}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The window is not zero, so the bad scans reach the grid search too and not just the ICP.
        OrientedPoint pose = truth, window(0.05, 0.05, 0.02);
        double score = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(m.match(c.scan, window, pose, score), c.answer);
        mmStdout();
        // Holds for the refused scans as well: no NaN from the input may reach the pose.
        EXPECT_TRUE(std::isfinite(pose.x) && std::isfinite(pose.y) && std::isfinite(pose.theta));
    }

    // A map of 10 coincident points: a one-cell grid; matching does not crash.
    MapMatching same(true, true);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(same.loadMap(std::vector<PointTrust>(10, PointTrust(1.0, 1.0, 100)), true));
    // Zero extent still gives lround(0 / 0.05) + 1 = 1 cell each way, so the grid is never empty.
    EXPECT_EQ(same.m_prob_map.width, 1);
    EXPECT_EQ(same.m_prob_map.height, 1);
    // At this pose the first scan point lands on (1, 1), the single cell, and the other two fall
    // 0.1 and 0.2 m beside it, off the grid.
    OrientedPoint pose(1.0, 0.0, 0.0), window(0.1, 0.1, 0.05);
    double score = 0;
    EXPECT_TRUE(same.match({{0.0, 1.0}, {0.1, 1.0}, {0.2, 1.0}}, window, pose, score));
    mmStdout();

    // Points spread too far for a grid: the load is refused with the size line.
    MapMatching far(true, false);
    std::vector<PointTrust> spread = mmRow(10);
    // 1e7 m at 0.05 m per cell would be 2e8 cells a side. The ten valid points before it make sure
    // the refusal comes from the size and not from the count.
    spread.emplace_back(1e7, 1e7, 100);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(far.loadMap(spread, true));
    EXPECT_NE(mmStdout().find("Map size out of memory"), std::string::npos);
}
