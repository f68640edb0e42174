#pragma once
// The localization SDK's filter chain called directly (pre-processing, laser odometry, ProcessFrame)
// behind a plain interface, so that a program holding the module's own filter variant can run it
// beside: the two variants need different compile definitions and never share a unit.

#include <cstdint>
#include <memory>
#include <vector>

#include "kit/sim_map.h"
#include "kit/sim_world.h"

class DirectChain {
public:
    explicit DirectChain(testkit::OccupancyGrid const& grid);
    ~DirectChain();
    // The first frame gives the localization its reference; the pose is handed over at the second.
    void start(testkit::Pose2 const& odom0, std::vector<testkit::Vec2> const& scan0, testkit::Pose2 const& pose1);
    // One frame (scan points in the robot frame, the odometry pose at its time); true when ProcessFrame ran.
    bool step(uint64_t stamp_ms, testkit::Pose2 const& odom, std::vector<testkit::Vec2> const& scan);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
