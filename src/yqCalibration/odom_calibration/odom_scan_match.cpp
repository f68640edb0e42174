// Scan matching of the odometry calibration.
#include "yqCalibration/odom_calibration/odom_scan_match.h"

#include <sstream>
#include <vector>

#include "algo/foundation/points_filter.h"
#include "algo/foundation/simple_icp.h"
#include "yqCalibration/odom_calibration/base/base_function.h"

namespace calibration {
namespace odom_calibration {

bool OdomIcpAccepted(OdomIcpReport const& report) {
    return report.inliers > 100 && static_cast<double>(report.inliers) > 0.4 * static_cast<double>(report.points) &&
           report.residual < 0.08;
}

bool MakeIcp(algo::LaserItemPtr const& reference, algo::LaserItemPtr const& scan, algo::RobotPose& pose,
             OdomIcpReport* report) {
    OdomIcpReport found;
    if (reference && scan && !reference->scan.empty() && !scan->scan.empty()) {
        algo::PointList const thinned = algo::VoxelFilterRandomized(scan->scan, 0.01f);
        found.points = thinned.size();
        std::vector<int> indices;
        algo::simpleIcp(reference->scan, thinned, pose, found.residual, found.inliers, indices, 0.1, 1, true);
    }
    if (report != nullptr) *report = found;
    if (OdomIcpAccepted(found)) return true;
    std::ostringstream text;
    text << "icp failed, inlier_cnt: " << found.inliers << ", residual: " << found.residual;
    CaliLog(common::warn, text.str());
    return false;
}

}  // namespace odom_calibration
}  // namespace calibration
