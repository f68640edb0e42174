// The test kit's grid pair is the one the SDK's map loader reads: same points, same geometry.
#include <gtest/gtest.h>

#include "algo/localization/utils_loc.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/test_paths.h"
#include "localization_sdk/basis/foundation/map_reader/map_manager_yq.h"

using namespace sdk::algo;

TEST(KitMapFiles, GridPairLoadsThroughTheSdkMapManager) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::writeGridPair(grid, dir.path(), "site"));
    PointList points;
    GridMapFeasible feasible;
    GridMapProb prob;
    GridMapTrust trust;
    ASSERT_TRUE(sdk::MapManager::ReadYqMap(dir.file("site"), points, feasible, prob, trust));
    EXPECT_EQ(static_cast<int>(points.size()), grid.occupiedCount());
    EXPECT_EQ(prob.width, grid.width);
    EXPECT_EQ(prob.height, grid.height);
    EXPECT_NEAR(prob.origin.x, grid.origin_x, 1e-9);
    EXPECT_NEAR(prob.origin.y, grid.origin_y, 1e-9);
    // The south wall (y = 0) is a map point; the hall's middle is not.
    EXPECT_EQ(prob.cells[grid.row(0.0)][grid.col(12.0)], 255);
    EXPECT_EQ(prob.cells[grid.row(7.0)][grid.col(12.0)], 0);
    // A scan at its true pose scores high on the loaded map, a shifted one lower.
    testkit::LidarConfig cfg;
    cfg.beams = 361;
    testkit::SimLidar lidar(site, cfg);
    testkit::LidarScan const s = lidar.scan({12.0, 7.0, 0.2});
    auto const pts = testkit::toPoints<point<double>>(s.points_robot);
    double const atTruth =
        computeLikelihoodHW(prob, trust, pts, orientedpoint<double, double>(12.0, 7.0, 0.2));
    double const shifted =
        computeLikelihoodHW(prob, trust, pts, orientedpoint<double, double>(12.3, 7.0, 0.2));
    EXPECT_GT(atTruth, 0.8);
    EXPECT_LT(shifted, atTruth - 0.2);
}
