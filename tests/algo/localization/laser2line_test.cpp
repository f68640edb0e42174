// Line extraction: splits at gaps and corners, drops short runs, fits and labels.
#include <gtest/gtest.h>

#include <cmath>

#include "algo/localization/laser2line.h"

using namespace sdk::algo;
using Points = std::vector<point<double>>;

namespace {
Laser2Line extract(Points const& scan) {
    Laser2Line l;
    l.SetLaserScan(scan);
    l.SplitFitting();
    return l;
}
Points line(double x0, double y0, double dx, double dy, int n) {
    Points p;
    for (int i = 0; i < n; ++i) p.emplace_back(x0 + dx * i, y0 + dy * i);
    return p;
}
}  // namespace

TEST(Laser2Line, TooFewPointsGiveNoSegment) {
    Laser2Line l = extract(line(0, 0, 0.1, 0, 4));
    EXPECT_TRUE(l.segs_.empty());
    EXPECT_EQ(l.normal_angles_, std::vector<double>(4, -1.0));
    EXPECT_TRUE(extract({}).segs_.empty());
}

TEST(Laser2Line, HorizontalAndVerticalFits) {
    Laser2Line h = extract(line(0, 1, 1, 0, 5));
    ASSERT_EQ(h.segs_.size(), 1u);
    LaserSegment const& s = h.segs_[0];
    EXPECT_EQ(s.start_index, 0);
    EXPECT_EQ(s.end_index, 4);
    EXPECT_EQ(s.point_num, 5);
    EXPECT_NEAR(s.start_point.x, 0.0, 1e-9);
    EXPECT_NEAR(s.start_point.y, 1.0, 1e-9);
    EXPECT_NEAR(s.end_point.x, 4.0, 1e-9);
    EXPECT_NEAR(s.length, 4.0, 1e-9);
    EXPECT_NEAR(s.slope, 0.0, 1e-9);
    EXPECT_NEAR(s.normal_angle, M_PI / 2, 1e-9);
    for (double a : h.normal_angles_) EXPECT_NEAR(a, M_PI / 2, 1e-9);

    Laser2Line v = extract(line(2, 0, 0, 0.1, 11));
    ASSERT_EQ(v.segs_.size(), 1u);
    EXPECT_NEAR(v.segs_[0].start_point.x, 2.0, 1e-9);
    EXPECT_NEAR(v.segs_[0].start_point.y, 0.0, 1e-9);
    EXPECT_NEAR(v.segs_[0].end_point.y, 1.0, 1e-9);
    EXPECT_EQ(v.segs_[0].slope, 572957795.1308233);
    EXPECT_NEAR(v.segs_[0].normal_angle, 0.0, 1e-9);
    EXPECT_NEAR(v.segs_[0].rho, 2.0, 1e-9);
    for (double a : v.normal_angles_) EXPECT_NEAR(a, 0.0, 1e-9);
}

TEST(Laser2Line, LShapeSplitsAtTheCornerWhichIsShared) {
    Points scan = line(0, 0, 0.1, 0, 10);         // (0, 0) .. (0.9, 0)
    Points const up = line(0.9, 0.1, 0, 0.1, 9);  // (0.9, 0.1) .. (0.9, 0.9)
    scan.insert(scan.end(), up.begin(), up.end());
    Laser2Line l = extract(scan);
    ASSERT_EQ(l.segs_.size(), 2u);
    EXPECT_EQ(l.segs_[0].start_index, 0);
    EXPECT_EQ(l.segs_[0].end_index, 9);
    EXPECT_EQ(l.segs_[1].start_index, 9);
    EXPECT_EQ(l.segs_[1].end_index, 18);
    EXPECT_EQ(l.normal_angles_[9], -3.0);
    EXPECT_NEAR(l.normal_angles_[0], M_PI / 2, 1e-9);
    // A vertical line's normal is 0, or just below pi when rounding makes t a hair negative: the same
    // line direction.
    EXPECT_NEAR(std::min(l.normal_angles_[18], M_PI - l.normal_angles_[18]), 0.0, 1e-9);
    EXPECT_EQ(l.GetLaserSegsLaserScan().size(), 20u);  // the corner twice
}

TEST(Laser2Line, GapSplitsWithoutSharedPoint) {
    Points scan = line(0, 0, 0.1, 0, 10);
    Points const far = line(0.9 + 1.5, 0, 0.1, 0, 10);
    scan.insert(scan.end(), far.begin(), far.end());
    Laser2Line l = extract(scan);
    ASSERT_EQ(l.segs_.size(), 2u);
    EXPECT_EQ(l.segs_[0].end_index, 9);
    EXPECT_EQ(l.segs_[1].start_index, 10);
}

TEST(Laser2Line, ThresholdsAreStrictWhereTheyShouldBe) {
    // End points 0.119 m apart: dropped.
    Laser2Line shortRun = extract(line(0, 0, 0.119 / 4, 0, 5));
    EXPECT_TRUE(shortRun.segs_.empty());
    EXPECT_EQ(shortRun.normal_angles_[2], -1.0);
    // End points exactly 0.12 m apart: kept.
    Laser2Line kept = extract(Points{{0, 0}, {0.03, 0}, {0.06, 0}, {0.09, 0}, {0.12, 0}});
    EXPECT_EQ(kept.segs_.size(), 1u);
    // A bump of exactly 0.05 m does not split (strictly greater splits).
    Points bump = line(0, 0, 0.25, 0, 9);
    bump[4].y = 0.05;
    Laser2Line noSplit = extract(bump);
    EXPECT_EQ(noSplit.segs_.size(), 1u);
    bump[4].y = 0.0501;
    EXPECT_EQ(extract(bump).segs_.size(), 2u);
    // Neighbours exactly 1.0 m apart stay in one run.
    Laser2Line oneRun = extract(Points{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
    EXPECT_EQ(oneRun.segs_.size(), 1u);
}
