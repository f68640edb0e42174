#pragma once
// SimpleIcp, the one-call face of the ICP matchers for 2-D point lists and poses: build a matcher over
// a reference list (kind 0 point-to-point, any other kind point-to-plane), fit scans to it from a pose,
// read the residual, the inliers and (kind 1 only) the reference normals. The simpleIcp functions build
// and fit in one call with a local object.
//
// States: empty -> built (one matcher over one reference) -> fitted any number of times; build again
// replaces the matcher. Fewer than 5 reference points: "ERROR: SimpleIcp build failed with point
// num:<n>, need at least 5 points." and no matcher; a fit without one prints "SimpleIcp fit faild, no
// kd-tree built yet." and changes nothing. The matchers' own limits are those of loc/icp/icp.h.
// Threading: one thread per object; the functions share nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "loc/icp/icp.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

class SimpleIcp {
public:
    SimpleIcp() = default;
    ~SimpleIcp() { deleteICP(); }
    SimpleIcp(SimpleIcp const&) = delete;
    SimpleIcp& operator=(SimpleIcp const&) = delete;

    void deleteICP() { icp.reset(); }
    // normalRadius2: the squared radius of the point-to-plane normals (kind != 0), this library's 0.05
    // unless a caller's profile asks for another (the driver module's laser odometry: 0.1).
    void build(PointList const& reference, int kind, float normalRadius2 = kIcpNormalRadius2);
    // Fits the scan from pose; pose = (t, atan2 of R), also kept in fittedPose; fitResidual set.
    void fit(PointList const& scan, RobotPose& pose, double inlierDistance);
    // One normal per reference point when built with kind exactly 1; otherwise empty.
    PointList getNormals() const;

    std::unique_ptr<Icp> icp;
    double fitResidual{0.0};
    RobotPose fittedPose;
    int32_t icpKind{0};
};

// Builds over reference, sets the matcher's usePrior, fits; returns fitResidual (0 without a matcher).
double simpleIcp(PointList const& reference, PointList const& scan, RobotPose& pose, double inlierDistance, int kind,
                 bool usePrior, float normalRadius2 = kIcpNormalRadius2);
// As above, also the number of active points of the last step (0 without a matcher); always true.
bool simpleIcp(PointList const& reference, PointList const& scan, RobotPose& pose, double& residual, int& inlierCount,
               double inlierDistance, int kind, bool usePrior, float normalRadius2 = kIcpNormalRadius2);
// As above, also the active indices (positions in scan, ascending); always true.
bool simpleIcp(PointList const& reference, PointList const& scan, RobotPose& pose, double& residual, int& inlierCount,
               std::vector<int>& inliers, double inlierDistance, int kind, bool usePrior,
               float normalRadius2 = kIcpNormalRadius2);

}  // namespace yqind_libs
