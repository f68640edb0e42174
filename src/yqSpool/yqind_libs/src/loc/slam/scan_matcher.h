#pragma once
// Point-set registration of the scan-matcher unit: registrationICP aligns a scan to a reference point
// list with the robust ICP (loc/icp/robust_icp.h). The grid updates and searches of this unit come
// with the grid-matching work.

#include "nav/base/nav_types.h"

namespace yqind_libs {

// Aligns scan (robot frame) to reference from pose with a RobustIcp (100 iterations, change 1e-5,
// first pairing distance 0.2 squared, 10 % trimmed). True, with the pose replaced by the result
// (heading atan2 of the rotation), when the residual is at most 0.1; false with the pose unchanged
// otherwise, and for an empty list.
bool registrationICP(PointList const& reference, PointList const& scan, RobotPose& pose);

}  // namespace yqind_libs
