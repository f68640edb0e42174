#pragma once
// The navigation library's ICP matchers: a model point set in a k-d tree, and a loop that fits a
// template point set to it from an initial pose (R, t: template point p goes to R * p + t), alternating
// closest-point pairing with a pose update until the update is at most minDelta, the pose repeats one
// of the last 8, or maxIterations steps have run. IcpPointToPoint updates by centroids and SVD,
// IcpPointToPlane by linearised point-to-plane least squares (normals from the model points within a
// squared distance given at construction: kIcpNormalRadius2, 0.05, unless a profile asks for another, as
// the driver module's laser odometry does with kIcpNormalRadius2Driver, 0.1; with usePrior, 2-D only, the
// translation is pulled toward the start pose).
//
// The loop and both steps are the algorithm foundation's (algo/foundation/icp_*): Icp is its base
// class, and the two matchers here are its matchers with this library's limits and settings: a model
// or a template of fewer than 5 points is refused ("ERROR: LIBICP works only with at least 5 model
// points", "ERROR: Icp works only with at least 5 template points", on standard output; a refused model
// leaves no tree and every fit prints "ERROR: No model available." and returns 0 with the pose
// unchanged), and minDelta is 1e-4 (the foundation's 1e-6). The foundation's fields are also reached
// under this library's names (maxIterations, minDelta, usePrior, ...).
//
// An inlier distance > 0 shrinks by 0.9 per step from the first step on, never below 0.05; <= 0 uses
// every template point. Point-to-point compares it with squared distances, point-to-plane with the
// distance to the tangent line. A step without active points, or with a singular system, returns 0
// and leaves the pose.
// Threading: one fit at a time per object; separate objects are independent.

#include "algo/foundation/icp_point_to_plane.h"
#include "algo/foundation/icp_point_to_point.h"
#include "loc/icp/matrix.h"

namespace yqind_libs {

using Icp = ::algo::Icp;

// Fewest points of a model or a template in this library.
constexpr int kIcpMinPoints = 5;
// The squared radius of the point-to-plane normals: this library's, and the driver module's wider one.
constexpr float kIcpNormalRadius2 = 0.05f;
constexpr float kIcpNormalRadius2Driver = 0.1f;

class IcpPointToPoint : public ::algo::IcpPointToPoint {
public:
    IcpPointToPoint(double* modelPoints, int modelCount, int dim)
        : ::algo::IcpPointToPoint(modelPoints, modelCount, dim, kIcpMinPoints) {
        min_delta = 1e-4;
    }

    int32_t& historyLength{history_size};
    int32_t& maxIterations{max_iter};
    double& minDelta{min_delta};
    double& inlierRatio{inlier_ratio};
    bool& usePrior{use_prior};
    double& priorAngle{prior_theta};
    double& priorX{prior_x};
    double& priorY{prior_y};
};

class IcpPointToPlane : public ::algo::IcpPointToPlane {
public:
    // Normals from the model points within normalRadius2 (squared). lazyNormals: each normal estimated on
    // its first use (see ::algo::IcpPointToPlane).
    IcpPointToPlane(double* modelPoints, int modelCount, int dim, bool lazyNormals = false,
                    float normalRadius2 = kIcpNormalRadius2);

    int32_t& historyLength{history_size};
    int32_t& maxIterations{max_iter};
    double& minDelta{min_delta};
    double& inlierRatio{inlier_ratio};
    bool& usePrior{use_prior};
    double& priorAngle{prior_theta};
    double& priorX{prior_x};
    double& priorY{prior_y};
};

}  // namespace yqind_libs
