#pragma once
// Scan matching of the odometry calibration: the pose of one lidar scan in the frame of a reference
// cloud, by a point-to-plane ICP over the scan thinned to one point per centimetre cell. Any thread.

#include <memory>
#include <vector>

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

// The point-to-plane ICP of the odometry calibration (inlier distance 0.1, the initial translation as
// a prior when asked), keeping the matcher of the last reference it matched against: a copy of the
// reference's points, its tree and a normal per point. A calibration matches scan after scan against
// one reference, and building the matcher was most of each match; a fit leaves nothing in the matcher
// that the next fit reads, so the kept matcher gives what a new one gives (algo::simpleIcp). A
// reference whose points differ (bit for bit) builds a new one. Any thread; one fit at a time.
class OdomIcpMatcher {
public:
    OdomIcpMatcher();
    ~OdomIcpMatcher();
    OdomIcpMatcher(OdomIcpMatcher const&) = delete;
    OdomIcpMatcher& operator=(OdomIcpMatcher const&) = delete;

    // The matched pose in pose, the residual and the inlier count of the last step.
    void fit(std::vector<algo::point<double>> const& reference, std::vector<algo::point<double>> const& scan,
             algo::RobotPose& pose, bool prior, double& residual, int& inliers);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Matches scan against reference's points from the guess in pose; pose holds the matched pose
// afterwards (also when rejected). True when accepted; a rejection logs "icp failed, inlier_cnt: ...".
// A null item or one without points is a rejection.
// With a matcher, the match goes through it (see OdomIcpMatcher); without, a new one is built.
bool MakeIcp(algo::LaserItemPtr const& reference, algo::LaserItemPtr const& scan, algo::RobotPose& pose,
             OdomIcpReport* report = nullptr, OdomIcpMatcher* matcher = nullptr);

}  // namespace odom_calibration
}  // namespace calibration
