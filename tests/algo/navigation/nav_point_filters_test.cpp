// The navigation point-list filters and reachability tests, on the test kit's ray-cast scans where a
// scan is the point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/navigation/nav_utils.h"
#include "kit/carmen_log.h"
#include "kit/sim_lidar.h"
#include "kit/sim_world.h"

namespace {

using algo::PointList;
using NavTestPose = algo::orientedpoint<double, double>;
using NavTestPoint = algo::point<double>;

// A doorway edge: a near wall at x = 2 ending just right of the beam straight ahead, a far wall at x = 5
// behind it. The lidar sits at the robot origin facing +x; its beams are 0.005 rad apart.
struct DoorwayScan {
    PointList points;  // one point per beam, (0, 0) for no return, robot frame
    int firstFar{-1};  // index of the first beam past the edge
    double step{0.0};
};

DoorwayScan doorwayScan() {
    testkit::World world;
    world.addWall({2.0, -3.0}, {2.0, -0.001});
    world.addWall({5.0, -5.0}, {5.0, 5.0});
    testkit::LidarConfig config;
    config.angle_min = -0.6;
    config.angle_max = 0.6;
    config.beams = 241;
    config.range_sigma = 0.0;
    testkit::SimLidar lidar(world, config);
    testkit::LidarScan const scan = lidar.scan(testkit::Pose2{});
    DoorwayScan out;
    out.step = 1.2 / 240;
    for (size_t i = 0; i < scan.ranges.size(); ++i) {
        double const r = scan.ranges[i];
        out.points.emplace_back(r * std::cos(scan.angles[i]), r * std::sin(scan.angles[i]));
        if (out.firstFar < 0 && r > 3.0) out.firstFar = static_cast<int>(i);
    }
    return out;
}

// Puts beam i at range r (a mixed return or a thin object), keeping its direction.
void setBeamRange(PointList& points, int i, double r) {
    double const a = std::atan2(points[i].y, points[i].x);
    points[i] = NavTestPoint(r * std::cos(a), r * std::sin(a));
}

bool containsPoint(PointList const& list, NavTestPoint const& p) {
    for (auto const& q : list) {
        if (std::fabs(q.x - p.x) < 1e-9 && std::fabs(q.y - p.y) < 1e-9) return true;
    }
    return false;
}

TEST(NavPointFilters, RangeLimitsAreStrict) {
    NavTestPose const pose(1.0, 1.0, 0.0);
    PointList const points = {{1.5, 1.0}, {2.0, 1.0}, {3.0, 1.0}, {1.0, 2.9}};
    PointList const kept = algo::rangeFilter(points, pose, 2.0, 0.5);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_NEAR(kept[0].x, 2.0, 1e-12);
    EXPECT_NEAR(kept[1].y, 2.9, 1e-12);

    // On a scan of the test site, from a pose away from the lidar: the kept points are exactly those
    // strictly within the band.
    testkit::World const world = testkit::World::testSite();
    testkit::LidarConfig config;
    testkit::SimLidar lidar(world, config);
    PointList const scan = testkit::toPoints<NavTestPoint>(lidar.scan({6.0, 4.0, 0.3}).points_robot);
    NavTestPose const centre(0.5, -0.5, 1.0);
    PointList const band = algo::rangeFilter(scan, centre, 6.0, 2.0);
    size_t inside = 0;
    for (auto const& p : scan) {
        double const r = std::hypot(p.x - centre.x, p.y - centre.y);
        if (r > 2.0 + 1e-9 && r < 6.0 - 1e-9) ++inside;
    }
    EXPECT_GT(inside, 100u);
    EXPECT_NEAR(static_cast<double>(band.size()), static_cast<double>(inside), 2.0);
    for (auto const& p : band) {
        double const r = std::hypot(p.x - centre.x, p.y - centre.y);
        EXPECT_GT(r, 2.0 - 1e-9);
        EXPECT_LT(r, 6.0 + 1e-9);
    }
}

TEST(NavPointFilters, FootprintEdgesAndFilterExtents) {
    struct Case {
        char const* label;
        double innerFront;
        NavTestPoint p;
        bool kept;
    };
    std::vector<Case> const cases = {
        {"on the front edge", 0.0, {1.0, 0.0}, true},
        {"just inside the front edge", 0.0, {0.999, 0.0}, false},
        {"on the back edge", 0.0, {-0.5, 0.1}, true},
        {"on the left edge", 0.0, {0.2, 0.4}, true},
        {"inside the right edge", 0.0, {0.2, -0.399}, false},
        {"filter extent above 0 reaches further", 1.2, {1.1, 0.0}, false},
        {"filter extent above 0 is an edge too", 1.2, {1.2, 0.0}, true},
        {"filter extent below 0 falls back", -1.0, {1.1, 0.0}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        algo::RobotShapeRect shape;
        shape.front = 1.0;
        shape.back = 0.5;
        shape.left = 0.4;
        shape.right = 0.4;
        shape.inner_front = c.innerFront;
        PointList const kept = algo::deleteShapePoint({c.p, {5.0, 5.0}}, shape);
        EXPECT_EQ(kept.size(), c.kept ? 2u : 1u);
        EXPECT_EQ(kept.back(), NavTestPoint(5.0, 5.0));
    }
}

TEST(NavPointFilters, IsolatedPointsGoOnAScan) {
    EXPECT_TRUE(algo::isolatedPointsFilter({}, 0.01, 2.5, 4).empty());
    EXPECT_TRUE(algo::isolatedPointsFilter({{1.0, 1.0}}, 0.01, 2.5, 4).empty());
    PointList const sparse = {{1.0, 0.0}, {5.0, 0.0}, {9.0, 3.0}};
    EXPECT_EQ(algo::isolatedPointsFilter(sparse, 0.01, 2.5, 1), sparse);

    testkit::World const world = testkit::World::testSite();
    testkit::LidarConfig config;
    testkit::SimLidar lidar(world, config);
    PointList scan = testkit::toPoints<NavTestPoint>(lidar.scan({6.0, 4.0, 0.3}).points_robot);
    size_t const wallPoints = scan.size();
    NavTestPoint const stray(0.7, 0.9);  // a lone return in open floor
    scan.insert(scan.begin() + 100, stray);
    // The replay tool's settings: 0.5 degrees, factor 2.5, 4 neighbours.
    PointList const kept = algo::isolatedPointsFilter(scan, 0.0087266462599715, 2.5, 4);
    EXPECT_FALSE(containsPoint(kept, stray));
    std::printf("isolated-point filter: %zu of %zu wall points kept\n", kept.size(), wallPoints);
    EXPECT_GT(kept.size(), wallPoints * 9 / 10);

    // A neighbour at exactly the limit removes the point (one neighbour besides itself).
    PointList const pair = {{2.0, 0.0}, {2.0, 0.5}};
    EXPECT_TRUE(algo::isolatedPointsFilter(pair, 0.125, 2.0, 2).size() < 2);
    EXPECT_EQ(algo::isolatedPointsFilter(pair, 0.126, 2.0, 2).size(), 2u);
}

TEST(NavPointFilters, TailRemovalAtADoorwayEdge) {
    struct Case {
        char const* label;
        std::vector<double> inserted;  // ranges put on the beams from the edge on
        size_t removed;
    };
    std::vector<Case> const cases = {
        {"ghost points between the two surfaces", {2.75, 3.5, 4.25}, 3},
        {"a 4-point run beside a tail point goes with it", {2.75, 3.5, 3.5, 3.5, 3.5}, 5},
        {"a 5-point run stays", {2.75, 3.5, 3.5, 3.5, 3.5, 3.5}, 1},
    };
    double const incidence = 170.0 * M_PI / 180.0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        DoorwayScan scan = doorwayScan();
        ASSERT_GT(scan.firstFar, 10);
        for (size_t j = 0; j < c.inserted.size(); ++j) setBeamRange(scan.points, scan.firstFar + j, c.inserted[j]);
        PointList const kept = algo::DeleteTailPoint(scan.points, NavTestPose(0, 0, 0), scan.step, incidence);
        ASSERT_EQ(kept.size(), scan.points.size() - c.removed);
        // Every point of the two walls is still there.
        for (size_t i = 0; i < scan.points.size(); ++i) {
            double const r = std::hypot(scan.points[i].x, scan.points[i].y);
            bool const onWall = std::fabs(scan.points[i].x - 2.0) < 1e-6 || std::fabs(scan.points[i].x - 5.0) < 1e-6;
            if (onWall && i >= static_cast<size_t>(scan.firstFar) + c.inserted.size()) {
                EXPECT_TRUE(containsPoint(kept, scan.points[i])) << "beam " << i << " at range " << r;
            }
        }
        EXPECT_FALSE(containsPoint(kept, scan.points[scan.firstFar]));
    }
}

TEST(NavPointFilters, TailRemovalDropsZeroPointsAndShortLists) {
    PointList const shortList = {{1.0, 0.0}, {0.0, 0.0}, {3.0, 0.1}};
    PointList const kept = algo::DeleteTailPoint(shortList, NavTestPose(0.2, 0.0, 0.0), 0.005, 3.0);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_NEAR(kept[1].x, 3.0, 1e-12);

    DoorwayScan scan = doorwayScan();
    scan.points[50] = NavTestPoint(0.0, 0.0);
    scan.points[51] = NavTestPoint(0.0, 0.0);
    PointList const cleaned = algo::DeleteTailPoint(scan.points, NavTestPose(0, 0, 0), scan.step, 3.0);
    for (auto const& p : cleaned) EXPECT_GT(std::hypot(p.x, p.y), 1e-8);
}

TEST(NavPointFilters, NoiseFilterOrdersFarMiddleNear) {
    algo::RobotShapeRect shape;
    shape.front = 0.5;
    shape.back = 0.5;
    shape.left = 0.3;
    shape.right = 0.3;
    double const step = 0.0087266462599715;
    // nearRange 3: (5, 0) at exactly nearRange + 2 is middle, (3, 0) at exactly nearRange is near.
    PointList const points = {{3.0, 0.0},   {5.0, 0.0},    {5.0, 0.001}, {0.1, 0.1},
                              {2.999, 0.0}, {4.9995, 0.0}, {7.0, 1.0}};
    PointList const out = algo::deleteNoisePoint(points, shape, NavTestPose(0, 0, 0), step, 2.5, 4, 3.0);
    PointList const expected = {{5.0, 0.001}, {7.0, 1.0}, {5.0, 0.0}, {4.9995, 0.0}, {3.0, 0.0}, {2.999, 0.0}};
    EXPECT_EQ(out, expected);

    // On a kit scan with the lidar ahead of the robot origin: far points come back bit-for-bit and first.
    testkit::World const world = testkit::World::testSite();
    testkit::LidarConfig config;
    config.mount = {0.3, 0.05, 0.02};
    testkit::SimLidar lidar(world, config);
    PointList const scan = testkit::toPoints<NavTestPoint>(lidar.scan({6.0, 4.0, 0.3}).points_robot);
    PointList far;
    for (auto const& p : scan) {
        if (std::hypot(p.x, p.y) > 5.0) far.push_back(p);
    }
    ASSERT_GT(far.size(), 50u);
    PointList const cleaned = algo::deleteNoisePoint2(scan, shape, NavTestPose(0.3, 0.05, 0.02), 4.71238898 / 1080,
                                                      170.0 * M_PI / 180.0, 2.5, 4, 3.0);
    ASSERT_GE(cleaned.size(), far.size());
    // The tail removal may take a far point at a jump; the far points that pass come first, unchanged.
    PointList const farOnly =
        algo::deleteNoisePoint(scan, shape, NavTestPose(0.3, 0.05, 0.02), 4.71238898 / 1080, 2.5, 4, 3.0);
    ASSERT_GE(farOnly.size(), far.size());
    for (size_t i = 0; i < far.size(); ++i) {
        EXPECT_EQ(farOnly[i].x, far[i].x);
        EXPECT_EQ(farOnly[i].y, far[i].y);
    }
    for (size_t i = far.size(); i < farOnly.size(); ++i) EXPECT_LE(std::hypot(farOnly[i].x, farOnly[i].y), 5.0 + 1e-9);
}

// The world positions as points in the frame of the robot pose.
PointList inRobotFrame(NavTestPose const& robot, PointList const& world) {
    PointList out;
    for (auto const& w : world) {
        double const dx = w.x - robot.x;
        double const dy = w.y - robot.y;
        out.emplace_back(dx * std::cos(robot.theta) + dy * std::sin(robot.theta),
                         -dx * std::sin(robot.theta) + dy * std::cos(robot.theta));
    }
    return out;
}

TEST(NavPointFilters, ReachabilityByOccupiedCells) {
    NavTestPose const robot(1.0, 2.0, 0.5);
    NavTestPose const target(1.5, 2.0, 0.0);
    auto row = [&](int count, double spacing, double y) {
        PointList world;
        for (int i = 0; i < count; ++i) world.emplace_back(target.x - 0.6 + spacing * i, target.y + y);
        return world;
    };
    struct Case {
        char const* label;
        PointList world;
        bool reachable;
    };
    PointList repeated = row(7, 0.1, 0.0);
    repeated.emplace_back(target.x - 0.6, target.y + 0.01);  // same cell as the first
    PointList outside = row(7, 0.1, 0.0);
    outside.emplace_back(target.x + 1.3, target.y);
    std::vector<Case> const cases = {
        {"7 points always answer true", row(7, 0.0, 0.0), true},
        {"8 cells answer false", row(8, 0.1, 0.0), false},
        {"a repeated cell counts once", repeated, true},
        {"a point outside the window does not count", outside, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(algo::isTargetReachableRect(target, robot, inRobotFrame(robot, c.world)), c.reachable);
    }
}

TEST(NavPointFilters, ReachabilityBySectors) {
    std::vector<int> counters(8, 0);
    algo::updateQuadrant({1.0, 0.0}, counters);
    algo::updateQuadrant({2.5, 0.0}, counters);
    algo::updateQuadrant({0.0, 0.0}, counters);
    EXPECT_EQ(counters, (std::vector<int>{0, 0, 0, 0, 0, 0, 2, 0}));
    algo::normalize(counters, 2);
    EXPECT_EQ(counters, (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 0}));

    auto at = [](std::vector<double> const& degrees) {
        PointList pts;
        for (double d : degrees) pts.emplace_back(2.0 * std::cos(d * M_PI / 180.0), 2.0 * std::sin(d * M_PI / 180.0));
        return pts;
    };
    struct Case {
        char const* label;
        PointList points;
        bool reachable;
    };
    std::vector<Case> const cases = {
        {"two sectors in both partitions", at({10, 11, 100, 101}), false},
        {"one sector only", at({10, 11, 12, 13}), true},
        {"two plain sectors, one turned sector", at({40, 41, 50, 51}), true},
        {"single points per sector", at({10, 100, 200, 300}), true},
    };
    NavTestPose const robot(3.0, -1.0, 0.0);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(algo::isTargetReachableAngle(NavTestPose(), robot, c.points), c.reachable);
    }
}

TEST(NavPointFilters, ProjectionAndFleetDistance) {
    struct Case {
        char const* label;
        algo::Line line;
        NavTestPoint p;
        bool inside;
    };
    std::vector<Case> const cases = {
        {"slanted, foot inside", algo::Line(0, 0, 2, 2), {2.0, 0.0}, true},
        {"slanted, foot beyond", algo::Line(0, 0, 2, 2), {3.0, 2.0}, false},
        {"horizontal, reversed ends", algo::Line(2, 1, 0, 1), {1.5, 7.0}, true},
        {"horizontal, beside", algo::Line(0, 1, 2, 1), {2.5, 1.0}, false},
        {"vertical, foot inside", algo::Line(1, 0, 1, 2), {5.0, 1.0}, true},
        {"vertical, foot beyond", algo::Line(1, 0, 1, 2), {1.0, 3.0}, false},
        {"point-like segment, same x", algo::Line(1, 1, 1, 1), {1.0, 4.0}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(algo::isProjectionInLine(c.line, c.p), c.inside);
    }

    EXPECT_EQ(algo::adjustPointsForFleet({3.0, 0.0}, {0.0, 0.0}, 2.0, 0.5), NavTestPoint(3.0, 0.0));
    NavTestPoint const moved = algo::adjustPointsForFleet({1.0, 0.0}, {0.0, 0.0}, 2.0, 0.5);
    EXPECT_NEAR(moved.x, 1.5, 1e-12);
    NavTestPoint const closed = algo::adjustPointsForFleet({0.0, 1.8}, {0.0, 0.0}, 2.0, 0.5);
    EXPECT_NEAR(closed.y, 2.0, 1e-12);
}

}  // namespace

namespace {

// Every scan of the real logs through the noise filter with tail removal, with the replay tool's near
// settings (near factor 2.5, 4 near neighbours, near range 3 m) at the logs' own beam step: the share
// of returns kept is printed; the filter thins real scans (1-degree beams leave sparse walls at grazing
// angles) but never empties them or returns a zero point.
TEST(NavPointFilters, RealLogScansAreThinnedNotEmptied) {
    auto const files = testkit::carmenLogFiles();
    if (files.empty()) GTEST_SKIP() << "real lidar logs not found (../shared/data/carmen): skipped";
    algo::RobotShapeRect shape;
    shape.front = 0.3;
    shape.back = 0.3;
    shape.left = 0.25;
    shape.right = 0.25;
    for (auto const& file : files) {
        SCOPED_TRACE(file);
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(file, log, &error)) << error;
        size_t returns = 0;
        size_t kept = 0;
        for (auto const& scan : log.scans) {
            ASSERT_GT(scan.angles.size(), 2u);
            double const step = std::fabs(scan.angles[1] - scan.angles[0]);
            PointList beams;  // one per beam, (0, 0) for no return, as a driver hands them over
            for (size_t i = 0; i < scan.ranges.size(); ++i) {
                double const r = scan.ranges[i];
                bool const valid = r > 0.05 && r < 30.0;
                beams.emplace_back(valid ? r * std::cos(scan.angles[i]) : 0.0,
                                   valid ? r * std::sin(scan.angles[i]) : 0.0);
            }
            PointList const clean =
                algo::deleteNoisePoint2(beams, shape, NavTestPose(0, 0, 0), step, 170.0 * M_PI / 180.0, 2.5, 4, 3.0);
            for (auto const& p : clean) ASSERT_GT(std::hypot(p.x, p.y), 0.05);
            returns += scan.points.size();
            kept += clean.size();
        }
        double const share = static_cast<double>(kept) / static_cast<double>(returns);
        std::printf("%s: %zu scans, %zu returns, %.1f %% kept by the noise filter\n", log.name.c_str(),
                    log.scans.size(), returns, 100.0 * share);
        EXPECT_GT(share, 0.5);
        EXPECT_LT(share, 1.0);
    }
}

}  // namespace
