#pragma once
// The localization filters' Monte-Carlo localization (the SDK's chain as the test driver runs it:
// pre-processing, laser odometry, localization) on frames of the caller's, timed per frame by the
// filter's state before the frame. Declared without a filter type, so code built in another namespace
// set can call it.
#include <array>
#include <vector>

#include "kit/sim_map.h"
#include "kit/sim_world.h"

namespace navbench {

struct FilterFrameTimes {
    // Milliseconds of the calling thread's CPU time per frame, by state: 0 global localization,
    // 1 laser odometry, 2 pose tracking, 3 blind tracking, 4 standby.
    std::array<std::vector<double>, 5> ms;
    int most_particles{0};  // the largest particle count a timed frame started with
};

// An exact pose at frame 1 (the first gives the filter its reference), then frames 2 on; frames taken
// after the eight that follow the pose are timed.
FilterFrameTimes filterTrackingTimes(testkit::OccupancyGrid const& grid, std::vector<testkit::Vec2> const& map_points,
                                     std::vector<std::vector<testkit::Vec2>> const& scans,
                                     std::vector<testkit::Pose2> const& odom);

// A relocation over +-`half` m and +-`half_angle` rad around odom[first] on frame `first`, then the
// next `frames` frames; those processed in global localization after the first are timed.
FilterFrameTimes filterGlobalTimes(testkit::OccupancyGrid const& grid, std::vector<testkit::Vec2> const& map_points,
                                   std::vector<std::vector<testkit::Vec2>> const& scans,
                                   std::vector<testkit::Pose2> const& odom, size_t first, size_t frames, double half,
                                   double half_angle);

}  // namespace navbench
