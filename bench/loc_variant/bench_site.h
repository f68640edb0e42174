#pragma once
// The frames both halves of the benchmark share: a drive of two laps round the test site's hall, seen
// by a front lidar (0.4, 0, 0) and a back lidar (-0.4, 0, pi), points in the robot frame.
#include <cmath>
#include <vector>

#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"

namespace locvbench {

struct Site {
    testkit::World world = testkit::World::testSite();
    testkit::OccupancyGrid grid = testkit::renderOccupancy(world, 0.05, 1.0);
    std::vector<testkit::Pose2> truth =
        testkit::driveThrough({{2.5, 2.5}, {14.0, 2.5}, {14.0, 11.5}, {2.5, 11.5}, {2.5, 2.5}}, 0.1, 0.1);
    std::vector<std::vector<testkit::Vec2>> front, back;
    Site() {
        testkit::LidarConfig f;
        f.mount = testkit::Pose2{0.4, 0.0, 0.0};
        testkit::LidarConfig b = f;
        b.mount = testkit::Pose2{-0.4, 0.0, M_PI};
        b.seed = 2;
        testkit::SimLidar lf(world, f), lb(world, b);
        for (auto const& t : truth) {
            front.push_back(lf.scan(t).points_robot);
            back.push_back(lb.scan(t).points_robot);
        }
    }
};

inline Site const& site() {
    static Site const s;
    return s;
}

// The frame whose segments both segment models weigh, and the warm-up length of the trackers.
constexpr std::size_t kSegmentFrame = 19;
constexpr std::size_t kWarmUp = 20;

}  // namespace locvbench
