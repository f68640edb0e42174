// The spatial core on real lidar logs (coarse heading between consecutive scans) and on bad input.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NavRealLogs.h"
#include "kit/carmen_log.h"
#include "loc/grid_map.h"
#include "loc/kdtree/kdtree.h"
#include "loc/slam/coarse_match.h"
#include "loc/slam/laser2line.h"
#include "loc/slam/normal_estimation.h"
#include "loc/slam/points_filter.h"

using namespace yqind_libs;

namespace {

// Keeps one output point per scan point in the same order, and carries over only x and y.
PointList scanPoints(testkit::CarmenScan const& s) {
    PointList out;
    out.reserve(s.points.size());
    for (auto const& p : s.points) out.emplace_back(p.x, p.y);
    return out;
}

}  // namespace

// Consecutive scans matched from a zero guess (no odometry prior), half-width 30 degrees, against the
// heading change of the corrected poses. The histogram bins are 5 degrees wide and the answer is a bin
// centre, so 7.5 degrees (1.5 bins) is the bound for a right bin.
TEST(NavSpatialRealLog, CoarseHeadingOfConsecutiveScans) {
    double const kBound = deg2rad(7.5);
    navtest::forEachRealLog([&](std::string const&, testkit::CarmenLog const& log) {
        std::vector<double> errors;
        int within = 0, unmatched = 0;
        for (size_t i = 0; i + 1 < log.scans.size(); ++i) {
            double const turn = normalize(log.scans[i + 1].pose.theta - log.scans[i].pose.theta);
            // With turns held below 25 degrees, the true answer stays at least one 5-degree bin
            // inside the 30-degree search half-width, so a miss is not caused by the window's
            // edge.
            if (std::fabs(turn) >= deg2rad(25.0)) continue;
            // Built anew for each pair, because coarseMatching writes its answer into theta and a
            // kept value would act as a prior for the next pair.
            RobotPose guess(0.0, 0.0, 0.0);
            if (coarseMatching(scanPoints(log.scans[i]), scanPoints(log.scans[i + 1]), guess, deg2rad(30.0)) != 1.0) {
                ++unmatched;
                continue;
            }
            double const e = angleDiff(guess.theta, turn);
            errors.push_back(e);
            if (e <= kBound) ++within;
        }
        // Guards the median's index and the division below against an empty list; a failure
        // returns from the lambda only, not from the test body.
        ASSERT_FALSE(errors.empty());
        std::vector<double> sorted = errors;
        std::sort(sorted.begin(), sorted.end());
        // With an even count this is the upper of the two middle values: four errors give index 2,
        // the third smallest. It is printed, not checked.
        double const median = sorted[sorted.size() / 2];
        // Unmatched pairs stay in the denominator, so refusing to answer lowers the share: 70
        // good, 10 wrong and 20 unmatched give 0.70 and fail, though 70 of 80 would pass.
        int const pairs = static_cast<int>(errors.size()) + unmatched;
        double const share = static_cast<double>(within) / pairs;
        std::printf(
            "[ coarse ] %s: %d pairs turning < 25 deg, %.1f %% within 7.5 deg, median error %.2f deg, "
            "%d unmatched\n",
            log.name.c_str(), pairs, 100.0 * share, rad2deg(median), unmatched);
        EXPECT_GE(share, 0.80);
    });
}

TEST(NavSpatialBadInput, EmptyOnePointAndNanScansGiveALineNotACrash) {
    // Only the last point is finite; the first two each have a single bad coordinate, so a check
    // of x alone or y alone would let one through.
    PointList const nanScan{{NAN, 1}, {1, NAN}, {INFINITY, 0}, {0.5, 0.5}};
    struct Case {
        char const* label;
        PointList scan;
    } const cases[] = {{"empty", {}}, {"one point", {{1, 2}}}, {"non-finite points", nanScan}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        // The most points a filter may return: 0 for the empty scan, 1 for the others, since the
        // four-point scan has one finite point.
        size_t const n = std::min<size_t>(c.scan.size(), 1);
        EXPECT_LE(uniformDownsample(c.scan, 0.05).size(), n);
        EXPECT_LE(uniformDownsampleCompact(c.scan, 0.05).size(), n);
        EXPECT_LE(uniformDownsampleSimple(c.scan, 0.05).size(), n);
        EXPECT_TRUE(isolatedPointsReject(c.scan, 0.5).empty());
        PointList normals;
        normalEstimation(c.scan, normals, 0, 0.1);
        ASSERT_EQ(normals.size(), c.scan.size());
        // A point without a usable normal keeps its slot as a zero vector; a NaN normal would fail
        // this comparison too.
        for (auto const& v : normals) EXPECT_EQ(std::hypot(v.x, v.y), 0.0);
        // Starts at a value other than -1, so the check below proves that scanVariaty wrote it.
        double mean = 0;
        EXPECT_FALSE(scanVariaty(c.scan, mean, 10));
        EXPECT_EQ(mean, -1.0);
        // The nonzero heading makes any overwrite by a refused match visible.
        RobotPose pose(1, 2, 0.3);
        EXPECT_EQ(coarseMatching(c.scan, c.scan, pose, 0.5), 0.0);
        EXPECT_EQ(pose.theta, 0.3);
        PointSearcher searcher(c.scan);
        // The result is ignored; the call only has to return, even when the searcher holds no
        // points.
        searcher.nearest({0, 0});
        Laser2Line l2l;
        l2l.setLaserScan(c.scan);
        l2l.splitFitting();
        EXPECT_TRUE(l2l.segments.empty());
        std::string const out = testing::internal::GetCapturedStdout();
        if (c.scan.size() != 1) {
            EXPECT_FALSE(out.empty());  // what was refused or dropped is said
        }
    }
}

TEST(NavSpatialBadInput, AStrayPointFarAwayChangesNothingElse) {
    PointList scan;
    for (int i = 0; i < 720; ++i) {
        double const a = i * 0.25 * 3.14159265358979323846 / 180.0;
        scan.emplace_back((3.0 + 0.5 * std::sin(5 * a)) * std::cos(a), (3.0 + 0.5 * std::sin(5 * a)) * std::sin(a));
    }
    PointList const base = uniformDownsample(scan, 0.05);
    PointList withStray = scan;
    // 1 km beyond the scan's upper corner keeps its lower corner, so every cell of the scan stays put;
    // the box is 10^9 cells at 0.05 m, which the filter never allocates.
    withStray.emplace_back(1000.0, 1000.0);
    PointList const got = uniformDownsample(withStray, 0.05);
    // The mean filter lists cells row by row, so the stray's cell, in the highest row, comes last
    // and the earlier indices still line up with base.
    ASSERT_EQ(got.size(), base.size() + 1);
    for (size_t i = 0; i < base.size(); ++i) {
        EXPECT_EQ(got[i].x, base[i].x) << i;
        EXPECT_EQ(got[i].y, base[i].y) << i;
    }
    EXPECT_EQ(got.back().x, 1000.0);
    EXPECT_EQ(uniformDownsampleSimple(withStray, 0.05).size(), uniformDownsampleSimple(scan, 0.05).size() + 1);

    testing::internal::CaptureStdout();
    // Maxima come before minima here. Each side spans 1003.5 m, about 100,350 cells at 0.01 m, so
    // the grid would need some 10^10 cells.
    GridMap const huge(1000.0, -3.5, 1000.0, -3.5, 0.01, 0.0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[ERROR] GridMap build failed."), std::string::npos);
    EXPECT_TRUE(huge.cells.empty());
    testing::internal::CaptureStdout();
    // A point with one bad coordinate is dropped whole: keeping the -1 of the third point would
    // move xmin from 1 to -1.
    Range2D const box = computeBoundary(PointList{{NAN, 0}, {1, 2}, {-1, INFINITY}, {3, -4}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARN: computeBoundary, 2 non-finite points left out.\n");
    EXPECT_EQ(box.xmin, 1.0);
    EXPECT_EQ(box.xmax, 3.0);
    EXPECT_EQ(box.ymin, -4.0);
    EXPECT_EQ(box.ymax, 2.0);
}
