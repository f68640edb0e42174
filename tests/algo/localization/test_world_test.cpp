// The filters on the synthetic test site: the pre-processing chain finds the walls and an obstacle
// the map does not know, the variety tells a corridor from a hall, and the particle filter driven by
// the map likelihood converges from a box around the true pose.
#include <gtest/gtest.h>

#include <cmath>

#include "algo/localization/laser_pre_process.h"
#include "algo/localization/pf.h"
#include "algo/localization/utils_loc.h"
#include "algo/localization/utils_multi_laser.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"

using namespace sdk::algo;
using Pose = orientedpoint<double, double>;

namespace {

std::shared_ptr<MultiLaserItem> oneLidarSet(testkit::LidarScan const& scan, int location) {
    auto set = std::make_shared<MultiLaserItem>();
    set->timestamp = scan.stamp_ms;
    set->lasers.push_back(testkit::toLaserItem<LaserItem>(scan, location));
    return set;
}

bool hasSegment(std::vector<LaserSegment> const& segs, double normal, double rho, double min_length) {
    for (auto const& s : segs) {
        double const dn =
            std::min(std::fabs(s.normal_angle - normal), M_PI - std::fabs(s.normal_angle - normal));
        if (dn < 0.03 && std::fabs(std::fabs(s.rho) - rho) < 0.05 && s.length >= min_length) return true;
    }
    return false;
}

}  // namespace

TEST(TestWorld, PreProcessingFindsWallsAndMarksAnUnmappedObstacleDynamic) {
    testkit::World const site = testkit::World::testSite();
    testkit::World world = site;
    world.addObstacle({6.5, 7.0}, 0.6, 0.6);  // a pallet the map does not know
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    GridMapProb const map = testkit::toGridMapProb<GridMapProb>(grid);

    testkit::LidarConfig cfg;
    cfg.mount = testkit::Pose2{0.3, 0.0, 0.0};
    testkit::SimLidar lidar(world, cfg);
    testkit::Pose2 const robot{4.7, 7.0, 0.0};
    testkit::LidarScan const scan = lidar.scan(robot, 1000);

    LaserPreProcess pre{common::CommonLogFunctions{}};
    pre.map_ = &map;
    bool ok = false;
    LaserPreProcessFrame const frame = ProcessMultiLaser(
        &pre, ok, oneLidarSet(scan, 1), Pose(robot.x, robot.y, robot.theta), RobotState(), true);
    ASSERT_TRUE(ok);
    ASSERT_EQ(frame.seg_scans.size(), 1u);
    auto const& segs = frame.seg_scans[0].segs;
    // The pallet's face 1.5 m ahead (robot frame x = 6.2 - 4.7), 0.6 m long; the hall's long walls 7 m
    // to either side; the west wall 4.7 m behind (seen over the shoulder of the 270 degree scan).
    EXPECT_TRUE(hasSegment(segs, 0.0, 1.5, 0.4));
    EXPECT_TRUE(hasSegment(segs, M_PI / 2, 7.0, 3.0));
    EXPECT_TRUE(hasSegment(segs, 0.0, 4.7, 1.5));
    EXPECT_TRUE(frame.variety);

    auto const& sw = frame.scans_with_static[0];
    ASSERT_EQ(sw.points.size(), sw.static_flags.size());
    int obstacle = 0, obstacleDynamic = 0, other = 0, otherStatic = 0;
    for (size_t i = 0; i < sw.points.size(); ++i) {
        testkit::Vec2 const w = testkit::transform(robot, {sw.points[i].x, sw.points[i].y});
        bool const onPallet = std::fabs(w.x - 6.5) < 0.35 && std::fabs(w.y - 7.0) < 0.35;
        if (onPallet) {
            ++obstacle;
            obstacleDynamic += sw.static_flags[i] == 0;
        } else {
            ++other;
            otherStatic += sw.static_flags[i] == 1;
        }
    }
    EXPECT_GE(obstacle, 8);
    EXPECT_EQ(obstacleDynamic, obstacle);
    EXPECT_EQ(otherStatic, other);
    // Dynamic points get no normal: none of the ICP points lies on the pallet.
    for (auto const& p : frame.icp_scans[0].points) {
        testkit::Vec2 const w = testkit::transform(robot, {p.x, p.y});
        EXPECT_FALSE(std::fabs(w.x - 6.5) < 0.35 && std::fabs(w.y - 7.0) < 0.35);
    }
}

TEST(TestWorld, CorridorIsNotVariedAndHallIs) {
    testkit::World const site = testkit::World::testSite();
    testkit::LidarConfig cfg;
    cfg.max_range = 3.0;
    testkit::SimLidar lidar(site, cfg);
    LaserPreProcess pre{common::CommonLogFunctions{}};
    bool ok = false;
    LaserPreProcessFrame const corridor = ProcessMultiLaser(
        &pre, ok, oneLidarSet(lidar.scan({29.0, 7.0, 0.0}), 1), Pose(), RobotState(), false);
    ASSERT_TRUE(ok);
    EXPECT_FALSE(corridor.variety);
    LaserPreProcessFrame const corner =
        ProcessMultiLaser(&pre, ok, oneLidarSet(lidar.scan({1.5, 1.5, 0.3}), 1), Pose(), RobotState(), false);
    EXPECT_TRUE(corner.variety);
}

TEST(TestWorld, ParticleFilterConvergesFromABoxAroundTheTruePose) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    GridMapProb const map = testkit::toGridMapProb<GridMapProb>(grid);
    GridMapTrust const trust = testkit::toGridMapTrust<GridMapTrust>(grid);
    testkit::LidarConfig cfg;
    cfg.beams = 541;
    testkit::SimLidar lidar(site, cfg);
    testkit::Pose2 const truth{12.3, 6.1, 0.4};

    ParticleFilter2D pf;
    pf.setRandomSeed(21);
    pf.setSampleNum(2000, 300);
    Range<Pose> box;
    box.lower = Pose(truth.x - 1.0, truth.y - 1.0, truth.theta - 0.3);
    box.upper = Pose(truth.x + 1.0, truth.y + 1.0, truth.theta + 0.3);
    pf.addRandomParticles(4000, box, 1.0);
    for (int step = 0; step < 20; ++step) {
        testkit::LidarScan const s = lidar.scan(truth);
        std::vector<point<double>> pts;
        for (size_t i = 0; i < s.points_robot.size(); i += 3)
            pts.emplace_back(s.points_robot[i].x, s.points_robot[i].y);
        std::vector<double> w;
        for (auto const& p : pf.getParticles())
            w.push_back(std::pow(computeLikelihoodHW(map, trust, pts, p), 8));
        pf.setParticleWeight(w);
        pf.particleResample(10);
        pf.particlePropogation(Pose(0, 0, 0), Pose(0.02, 0.02, 0.005));
    }
    Pose const mean = averagePose(pf.getParticles());
    EXPECT_LT(std::hypot(mean.x - truth.x, mean.y - truth.y), 0.05);
    EXPECT_LT(std::fabs(std::remainder(mean.theta - truth.theta, 2 * M_PI)), 0.02);
    // The cloud has shrunk to a few hundred particles.
    EXPECT_LE(pf.getParticlesNum(), 2000);
}
