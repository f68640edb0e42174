// The map-to-scan matcher: map size rule, model point selection radius, acceptance, inlier variety,
// refinement on the test kit's site, and bad input.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/sim_lidar.h"
#include "kit/sim_world.h"
#include "loc/match2map.h"

using namespace yqind_libs;

namespace {

// Points every `step` metres along a segment, both ends included.
PointList m2mWall(point<double> a, point<double> b, double step) {
    PointList out;
    int const n = std::max(1, static_cast<int>(std::round(std::hypot(b.x - a.x, b.y - a.y) / step)));
    for (int i = 0; i <= n; ++i) out.emplace_back(a.x + (b.x - a.x) * i / n, a.y + (b.y - a.y) * i / n);
    return out;
}

PointList m2mJoin(PointList a, PointList const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first n points of a scan that lie on an L of walls at x = 2 and y = 2 seen from the origin.
PointList m2mCornerScan(int n) {
    PointList out;
    for (int i = 0; static_cast<int>(out.size()) < n; ++i) {
        if (i % 2 == 0) {
            out.emplace_back(2.0, -1.0 + 0.05 * (i / 2));
        } else {
            out.emplace_back(-1.0 + 0.05 * (i / 2), 2.0);
        }
    }
    return out;
}

}  // namespace

class NavMatch2Map : public testing::Test {
protected:
    GridMapProb prob;
    GridMapTrust trust;
    Match2Map matcher{prob, trust};
    // The L of walls at x = 2 and y = 2, points every 1 cm.
    PointList const corner = m2mJoin(m2mWall({2, -3}, {2, 2}, 0.01), m2mWall({-3, 2}, {2, 2}, 0.01));
};

TEST_F(NavMatch2Map, InitNeedsMoreThanFourPoints) {
    PointList const four = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(matcher.init(four, true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "model point is empty !!!\n");
    EXPECT_FALSE(matcher.hasTree());
    EXPECT_TRUE(matcher.init(m2mJoin(four, {{2, 2}}), true));
    EXPECT_TRUE(matcher.hasTree());
    // A refused map keeps the tree it had.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(matcher.init({}, false));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(matcher.hasTree());
    EXPECT_FALSE(matcher.map_flag_);
}

TEST_F(NavMatch2Map, ModelPointsWithinTheNeighbourLimit) {
    PointList const map = {{10, 0}, {-50, -50}, {-50, 50}, {50, -50}, {50, 50}};
    ASSERT_TRUE(matcher.init(map, false));
    struct Case {
        char const* label;
        OrientedPoint pose;
        size_t want;
    };
    Case const cases[] = {
        {"0.5 m away (0.25 <= 0.3): selected", {9.5, 0, 0}, 1},
        {"0.6 m away (0.36 > 0.3): not", {9.4, 0, 0}, 0},
        {"turned: the scan point (0, 0.5) at (10, 0, -pi/2)", {10, -1, 0}, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        PointList const model = matcher.selectModelPoints(c.pose, {{0.0, 0.0}});
        ASSERT_EQ(model.size(), c.want);
        if (c.want == 1) {
            EXPECT_NEAR(model[0].x, 10.0, 1e-6);
        }
    }
    // A scan point placed by a turned pose: (0.5, 0) turned a quarter from (10, -0.5) lands on (10, 0).
    EXPECT_EQ(matcher.selectModelPoints(OrientedPoint(10, -0.5, M_PI / 2), {{0.5, 0.0}}).size(), 1u);
    // Three map points in one 5 cm cell picked by three scan points come back as their mean, once.
    ASSERT_TRUE(matcher.init({{0.01, 0.01}, {0.02, 0.02}, {0.03, 0.03}, {50, 50}, {-50, -50}}, false));
    PointList const merged = matcher.selectModelPoints(OrientedPoint(0, 0, 0), {{0, 0}, {0.01, 0}, {0.02, 0}});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_NEAR(merged[0].x, 0.02, 1e-6);
}

TEST_F(NavMatch2Map, AcceptanceTable) {
    struct Case {
        char const* label;
        int inliers;
        size_t points;
        double residual;
        bool want;
    };
    Case const cases[] = {
        {"39 inliers, however good", 39, 39, 0.0, false},
        {"40 of 100 at 0.08", 40, 100, 0.08, true},
        {"40 of 101", 40, 101, 0.0, false},
        {"residual above 0.08", 100, 100, 0.0801, false},
        {"no fit (-1)", -1, 100, -1.0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(matcher.acceptMatch(c.inliers, c.points, c.residual), c.want);
    }
}

TEST_F(NavMatch2Map, ProcessCountsInliersAgainstTheScan) {
    ASSERT_TRUE(matcher.init(corner, false));
    // Far points (10 m beyond the walls) find no model points and are no inliers.
    PointList const far = m2mWall({12, -3}, {12, 3}, 0.1);
    PointList const on40_far61 = m2mJoin(m2mCornerScan(40), PointList(far.begin(), far.begin() + 61));
    struct Case {
        char const* label;
        PointList scan;
        bool want;
    };
    Case const cases[] = {
        {"39 points on the walls", m2mCornerScan(39), false},
        {"40 points on the walls", m2mCornerScan(40), true},
        {"40 on the walls of 101", on40_far61, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        OrientedPoint pose(0, 0, 0);
        EXPECT_EQ(matcher.process(c.scan, pose, "test"), c.want);
        EXPECT_EQ(matcher.lastInlierCount(), 40 - (c.scan.size() == 39 ? 1 : 0));
        EXPECT_NEAR(pose.x, 0.0, 1e-3);
        EXPECT_NEAR(pose.y, 0.0, 1e-3);
        EXPECT_NEAR(pose.theta, 0.0, 1e-3);
    }
}

TEST_F(NavMatch2Map, InlierVarietyNeedsTwoWallDirections) {
    ASSERT_TRUE(matcher.init(corner, false));
    double mean = -1.0;
    OrientedPoint pose(0, 0, 0);
    PointList const one_wall = m2mWall({2, -1}, {2, 1}, 0.02);
    ASSERT_TRUE(matcher.process(one_wall, pose, "wall"));
    EXPECT_FALSE(matcher.getInlierVariety(mean));
    EXPECT_LT(std::min(mean, M_PI - mean), 0.05);  // normals along x: about 0 or pi

    PointList const two_walls = m2mJoin(m2mWall({2, -1}, {2, 1}, 0.02), m2mWall({-1, 2}, {1, 2}, 0.02));
    pose = OrientedPoint(0, 0, 0);
    ASSERT_TRUE(matcher.process(two_walls, pose, "corner"));
    EXPECT_TRUE(matcher.getInlierVariety(mean));

    // A gently waving wall facing along x: its normals tilt to both sides of the fold at 0 / pi. Their
    // plain mean would lie near pi / 2 and every normal a quarter turn from it: no second direction.
    PointList wave;
    for (int i = 0; i <= 100; ++i) wave.emplace_back(2.0 + 0.003 * std::sin(i * 0.25), -1.0 + 0.02 * i);
    std::vector<int> all(wave.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    EXPECT_FALSE(matcher.inlierVariety(wave, all, mean));
    EXPECT_LT(std::min(mean, M_PI - mean), 0.05);
    // The same wall turned 30 degrees, away from the fold, reads the same.
    PointList turned;
    for (auto const& p : wave)
        turned.emplace_back(std::cos(0.5) * p.x - std::sin(0.5) * p.y, std::sin(0.5) * p.x + std::cos(0.5) * p.y);
    EXPECT_FALSE(matcher.inlierVariety(turned, all, mean));

    // One usable normal divides 0 by 0: no variety; none at all: no variety.
    PointList const pair = {{0, 0}, {0.1, 0}};
    EXPECT_FALSE(matcher.inlierVariety(pair, {0, 1}, mean));
    EXPECT_FALSE(matcher.inlierVariety(pair, {}, mean));
    EXPECT_FALSE(matcher.inlierVariety(pair, {5, -1}, mean));  // indices outside the scan are left out
}

// A scan of the test kit's site taken at a known pose, matched from 10 cm and 3 degrees off in four
// directions: the pose comes back within 1 cm and 0.2 degrees.
TEST_F(NavMatch2Map, RecoversAnOffsetOnTheTestSite) {
    testkit::World const world = testkit::World::testSite();
    PointList map;
    for (auto const& s : world.surfaces()) {
        PointList const w = m2mWall({s.a.x, s.a.y}, {s.b.x, s.b.y}, 0.02);
        map.insert(map.end(), w.begin(), w.end());
    }
    ASSERT_TRUE(matcher.init(map, true));
    testkit::SimLidar lidar(world, testkit::LidarConfig());
    testkit::Pose2 const truth{6.0, 4.5, 0.3};
    PointList scan;
    for (auto const& p : lidar.scan(truth).points_robot) scan.emplace_back(p.x, p.y);
    struct Case {
        char const* label;
        double direction, turn;
    };
    Case const cases[] = {{"ahead, turned left", 0.0, 3},
                          {"left, turned right", M_PI / 2, -3},
                          {"behind-right, left", -2.3, 3},
                          {"behind-left, right", 2.5, -3}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        OrientedPoint pose(truth.x + 0.1 * std::cos(c.direction), truth.y + 0.1 * std::sin(c.direction),
                           truth.theta + deg2rad(c.turn));
        EXPECT_TRUE(matcher.process(scan, pose, "site"));
        EXPECT_LT(std::hypot(pose.x - truth.x, pose.y - truth.y), 0.01);
        EXPECT_LT(rad2deg(angleDiff(pose.theta, truth.theta)), 0.2);
        double mean = 0.0;
        EXPECT_TRUE(matcher.getInlierVariety(mean));
    }
}

TEST_F(NavMatch2Map, BadInputIsReportedWithoutACrash) {
    OrientedPoint pose(1, 2, 0.3);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(matcher.process(m2mCornerScan(50), pose, "before init"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("init first"), std::string::npos);
    EXPECT_EQ(pose.x, 1.0);
    EXPECT_EQ(pose.y, 2.0);
    EXPECT_EQ(pose.theta, 0.3);

    ASSERT_TRUE(matcher.init(corner, false));
    // NaN scan points are left out: the rest still matches.
    PointList scan = m2mCornerScan(60);
    scan[3].x = std::nan("");
    scan[7].y = std::nan("");
    pose = OrientedPoint(0.03, -0.02, 0.01);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(matcher.process(scan, pose, "nan points"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("2 non-finite points dropped"), std::string::npos);
    EXPECT_NEAR(pose.x, 0.0, 1e-3);

    // A finite point far beyond any map has no nearest map point in single precision: dropped the same way,
    // with one line.
    PointList far = m2mCornerScan(60);
    far[5] = yqind_libs::point<double>(1e20, 0.0);
    pose = OrientedPoint(0.03, -0.02, 0.01);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(matcher.process(far, pose, "far point"));
    std::string const farOut = testing::internal::GetCapturedStdout();
    EXPECT_NE(farOut.find("1 non-finite points dropped"), std::string::npos) << farOut;
    EXPECT_EQ(farOut.find("dropped", farOut.find("dropped") + 1), std::string::npos) << farOut;
    EXPECT_NEAR(pose.x, 0.0, 1e-3);

    pose = OrientedPoint(std::nan(""), 0, 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(matcher.process(scan, pose, "nan pose"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("not finite"), std::string::npos);

    pose = OrientedPoint(0, 0, 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(matcher.process({}, pose, "empty scan"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pose.x, 0.0);
}
