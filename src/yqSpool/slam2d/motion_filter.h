#pragma once
// Drops a scan whose predicted pose is close in time, distance and angle to the last accepted one.
//
// The time threshold and the summary-line counter are process-wide: the first IsSimilar call of any
// filter in the process fixes the time threshold for every filter (ResetStaticsForTesting undoes it).
// Threading: no lock; only the map builder's processing thread calls it.

#include <cstdint>

#include "yqSpool/slam2d/rigid_transform.h"

namespace slam2d {

struct MotionFilterParams {
    double max_time_seconds{5.0};
    double max_distance_meters{0.2};
    // One degree at full double precision (the mapping settings give it so), not the foundation's
    // truncated kDegToRad.
    double max_angle_radians{0.017453292519943295};
};

class MotionFilter {
public:
    explicit MotionFilter(MotionFilterParams const& params);

    // True: the pose is similar to the last accepted one and the scan is dropped.
    bool IsSimilar(uint64_t time, Rigid2d const& pose);

    int num_total() const { return num_total_; }
    int num_different() const { return num_different_; }

    // Clears the process-wide time threshold and summary counter.
    static void ResetStaticsForTesting();

private:
    MotionFilterParams params_;
    int num_total_{0};
    int num_different_{0};
    uint64_t last_time_{0};
    Rigid2d last_pose_;
};

}  // namespace slam2d
