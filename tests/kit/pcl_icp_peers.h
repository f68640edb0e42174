#pragma once
// PCL's ICP run under the rules of our own 2-D matchers, for side-by-side accuracy tests and
// benchmarks: the same clouds, the same start, the same pairing-distance schedule, iteration cap and
// stop rule, so that the two sides differ in the arithmetic of a step and not in how long they try.
// PCL is stepped one iteration per align call (its documented way to change the pairing distance
// between iterations); the target tree is built once per object and kept over the calls. PCL's headers
// stay inside pcl_icp_peers.cpp.
//
// Points are 2-D (PCL's z = 0); a pose maps a scan point p to R(theta) * p + (x, y).
// Threading: one fit at a time per object; separate objects are independent.

#include <memory>
#include <vector>

#include "kit/sim_world.h"

namespace testkit {

// The rules of the trimmed point-to-point matcher: a squared pairing gate starting at initialGate,
// times decay after every step, never below floorGate; the worst trimRatio of the pairs dropped; the
// fit ends after quietSteps steps in a row that change the pose by less than minChange (largest of the
// rotation change's Frobenius norm and the translation change), or after maxIterations steps.
struct TrimmedIcpRules {
    double initialGate{0.2};
    double floorGate{0.005};
    double decay{0.9};
    double trimRatio{0.1};
    int maxIterations{100};
    double minChange{1e-5};
    int quietSteps{6};
};

// pcl::IterativeClosestPoint with its 2-D rigid estimator and a CorrespondenceRejectorTrimmed keeping
// 1 - trimRatio of the pairs.
class PclTrimmedIcp {
public:
    explicit PclTrimmedIcp(std::vector<Vec2> const& reference, TrimmedIcpRules rules = {});
    ~PclTrimmedIcp();
    PclTrimmedIcp(PclTrimmedIcp const&) = delete;
    PclTrimmedIcp& operator=(PclTrimmedIcp const&) = delete;

    // The scan's pose in the reference frame, refined from guess; iterations, when given, receives the
    // number of steps run.
    Pose2 fit(std::vector<Vec2> const& scan, Pose2 const& guess, int* iterations = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The rules of the point-to-plane matcher: a pairing distance that starts at 0.9 * inlierDistance and
// shrinks by 0.9 per step, never below floorDistance; the fit ends when a step moves the pose by at
// most minDelta, when the pose returns within 1e-7 to one of the last `history` poses, or after
// maxIterations steps.
struct PlaneIcpRules {
    double inlierDistance{0.3};
    double floorDistance{0.05};
    double decay{0.9};
    int maxIterations{20};
    double minDelta{1e-4};
    int history{8};
};

// pcl::IterativeClosestPoint with PCL's point-to-plane estimate restricted to x, y and heading
// (TransformationEstimationPointToPlane over WarpPointRigid3D, a Levenberg-Marquardt solve per step),
// against the given reference normals (ours, so both sides fit to the same tangent lines). PCL's
// linearised point-to-plane step solves six degrees of freedom, singular on points and normals in one
// plane (its poses come out NaN), so it is not the peer. PCL pairs by Euclidean distance to the
// nearest reference point; ours gates by the distance to the tangent line.
class PclPlaneIcp {
public:
    PclPlaneIcp(std::vector<Vec2> const& reference, std::vector<Vec2> const& normals, PlaneIcpRules rules = {});
    ~PclPlaneIcp();
    PclPlaneIcp(PclPlaneIcp const&) = delete;
    PclPlaneIcp& operator=(PclPlaneIcp const&) = delete;

    Pose2 fit(std::vector<Vec2> const& scan, Pose2 const& guess, int* iterations = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
