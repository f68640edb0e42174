#pragma once
// A plain baseline for the real-log localization tests: a point-to-point ICP of the foundation that
// aligns each scan to the reference map points, starting from the previous result composed with the
// odometry increment. No particles, no laser odometry, no recovery. One object per thread.

#include <memory>
#include <vector>

#include "kit/sim_world.h"

namespace testkit {

class IcpTracker {
public:
    explicit IcpTracker(std::vector<Vec2> const& map_points);
    ~IcpTracker();
    IcpTracker(IcpTracker const&) = delete;
    IcpTracker& operator=(IcpTracker const&) = delete;

    // The first call returns `start` refined on the map; later calls predict from the previous result
    // by the odometry increment and refine. Scan points in the sensor frame.
    Pose2 step(Pose2 const& odom, std::vector<Vec2> const& scan, Pose2 const& start);

    // `guess` refined on the map by the same fit, leaving the tracking state as it is. Started at a
    // scan's corrected pose it gives the log's map-match floor: how far the map itself pulls that scan.
    Pose2 refine(Pose2 const& guess, std::vector<Vec2> const& scan);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
