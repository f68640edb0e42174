#pragma once
// The test kit's site as the scan matcher and the map matching see it: the probability grid (Gaussian
// likelihood field of the occupied cells), a full trust grid, map points with trust marks, and a scan
// seen from a pose. Shared by the scan-match and map-matching tests.

#include <cmath>
#include <cstdint>
#include <vector>

#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "loc/grid_map.h"
#include "nav/base/nav_types.h"

namespace navmatchsite {

struct Site {
    testkit::World world = testkit::World::testSite();
    testkit::OccupancyGrid grid = testkit::renderOccupancy(world, 0.05, 1.0);
    yqind_libs::GridMapProb prob;
    yqind_libs::GridMapTrust trust;
    std::vector<yqind_libs::PointTrust> points;

    Site() {
        std::vector<testkit::Vec2> const cells = testkit::mapPoints(grid);
        yqind_libs::PointList pts;
        for (auto const& c : cells) {
            pts.emplace_back(c.x, c.y);
            points.emplace_back(c.x, c.y, 100);
        }
        prob.originX = trust.originX = grid.origin_x;
        prob.originY = trust.originY = grid.origin_y;
        prob.resolution = trust.resolution = grid.resolution;
        prob.width = trust.width = grid.width;
        prob.height = trust.height = grid.height;
        prob.cells.assign(grid.height, std::vector<uint8_t>(grid.width, 0));
        prob.computeProbMap(pts);
        trust.cells.assign(grid.height, std::vector<uint8_t>(grid.width, 100));
    }

    // The seeded lidar's scan from `truth`, robot frame (lidar at the robot's centre).
    yqind_libs::PointList scanAt(yqind_libs::OrientedPoint const& truth, uint32_t seed = 1) const {
        testkit::LidarConfig config;
        config.seed = seed;
        testkit::SimLidar lidar(world, config);
        yqind_libs::PointList out;
        for (auto const& p : lidar.scan({truth.x, truth.y, truth.theta}).points_robot) out.emplace_back(p.x, p.y);
        return out;
    }
};

// a (+) b: b given in the frame of a.
inline yqind_libs::OrientedPoint composeNav(yqind_libs::OrientedPoint const& a, yqind_libs::OrientedPoint const& b) {
    double const c = std::cos(a.theta), s = std::sin(a.theta);
    return yqind_libs::OrientedPoint(a.x + c * b.x - s * b.y, a.y + s * b.x + c * b.y,
                                     std::atan2(std::sin(a.theta + b.theta), std::cos(a.theta + b.theta)));
}

}  // namespace navmatchsite
