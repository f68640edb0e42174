// Scan matching of the odometry calibration.
#include "yqCalibration/odom_calibration/odom_scan_match.h"

#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

#include "algo/foundation/points_filter.h"
#include "algo/foundation/simple_icp.h"
#include "yqCalibration/odom_calibration/base/base_function.h"

namespace calibration {
namespace odom_calibration {

// All three tests must hold. With 200 points the fixed floor decides (101 inliers needed), with
// 400 the share does (161 needed).
bool OdomIcpAccepted(OdomIcpReport const& report) {
    return report.inliers > 100 && static_cast<double>(report.inliers) > 0.4 * static_cast<double>(report.points) &&
           report.residual < 0.08;
}

namespace {

bool OdomSamePoints(std::vector<algo::point<double>> const& a, std::vector<algo::point<double>> const& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i].x, &b[i].x, sizeof(double)) != 0 || std::memcmp(&a[i].y, &b[i].y, sizeof(double)) != 0)
            return false;
    }
    return true;
}

}  // namespace

struct OdomIcpMatcher::State {
    std::mutex lock;
    std::vector<algo::point<double>> reference;
    algo::SimpleIcp matcher;
    // The use_prior value last handed to the matcher, so that a change of it is noticed without a
    // rebuild.
    bool prior{false};
};

OdomIcpMatcher::OdomIcpMatcher() : state_(std::make_unique<State>()) {}

// Defined here because destroying the unique_ptr needs the complete State type.
OdomIcpMatcher::~OdomIcpMatcher() = default;

// The matcher built from a reference is kept between calls, so matching many scans against one
// reference builds it once. A changed reference rebuilds it; a changed prior only switches the
// flag.
void OdomIcpMatcher::fit(std::vector<algo::point<double>> const& reference,
                         std::vector<algo::point<double>> const& scan, algo::RobotPose& pose, bool prior,
                         double& residual, int& inliers) {
    if (reference.size() < 2) {
        // No matcher can be built: the one-call form prints its refusal, as on every such call.
        std::vector<int> indices;
        algo::simpleIcp(reference, scan, pose, residual, inliers, indices, 0.1, 1, prior);
        return;
    }
    State& s = *state_;
    // Held until the return, because residual and inliers are read from the shared matcher after
    // the fit and another thread's fit could replace them.
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.matcher.icp || !OdomSamePoints(s.reference, reference)) {
        // A copy of its own, so the next comparison does not depend on the caller's vector staying
        // alive or unchanged.
        s.reference = reference;
        s.matcher.build(reference, 1);
        s.matcher.icp->use_prior = prior;
        s.prior = prior;
    }
    if (s.prior != prior) {
        s.matcher.icp->use_prior = prior;
        s.prior = prior;
    }
    s.matcher.fit(scan, pose, 0.1);
    residual = s.matcher.residual;
    inliers = static_cast<int>(s.matcher.icp->active.size());
}

bool MakeIcp(algo::LaserItemPtr const& reference, algo::LaserItemPtr const& scan, algo::RobotPose& pose,
             OdomIcpReport* report, OdomIcpMatcher* matcher) {
    OdomIcpReport found;
    if (reference && scan && !reference->scan.empty() && !scan->scan.empty()) {
        algo::PointList const thinned = algo::VoxelFilterRandomized(scan->scan, 0.01f);
        // The thinned count is the base of the 40 % test, since only these points are matched; the
        // raw scan size would make the share look too low.
        found.points = thinned.size();
        if (matcher != nullptr) {
            matcher->fit(reference->scan, thinned, pose, true, found.residual, found.inliers);
        } else {
            std::vector<int> indices;
            algo::simpleIcp(reference->scan, thinned, pose, found.residual, found.inliers, indices, 0.1, 1, true);
        }
    }
    // Filled before the verdict, so the caller gets the figures of a refused match too. The pose
    // has already been through the matcher by then, so do not count on its starting value after
    // false.
    if (report != nullptr) *report = found;
    if (OdomIcpAccepted(found)) return true;
    std::ostringstream text;
    text << "icp failed, inlier_cnt: " << found.inliers << ", residual: " << found.residual;
    CaliLog(common::warn, text.str());
    return false;
}

}  // namespace odom_calibration
}  // namespace calibration
