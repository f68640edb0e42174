#pragma once
// Scan matching of the odometry calibration: the pose of one lidar scan in the frame of a reference
// cloud, by a point-to-plane ICP over the scan thinned to one point per centimetre cell. Stateless; any
// thread.

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"

namespace calibration {
namespace odom_calibration {

// What one match found: the residual and the inlier count of the last ICP step, the thinned point count.
struct OdomIcpReport {
    double residual{0.0};
    int inliers{0};
    std::size_t points{0};
};

// The accept rule of a match: more than 100 inliers, more than 0.4 of the thinned points, a residual
// below 0.08.
bool OdomIcpAccepted(OdomIcpReport const& report);

// Matches scan against reference's points from the guess in pose; pose holds the matched pose
// afterwards (also when rejected). True when accepted; a rejection logs "icp failed, inlier_cnt: ...".
// A null item or one without points is a rejection.
bool MakeIcp(algo::LaserItemPtr const& reference, algo::LaserItemPtr const& scan, algo::RobotPose& pose,
             OdomIcpReport* report = nullptr);

}  // namespace odom_calibration
}  // namespace calibration
