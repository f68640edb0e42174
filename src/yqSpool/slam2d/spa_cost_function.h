#pragma once
// Residuals of the sparse pose adjustment. Includes Ceres: only .cpp files include this header.

#include <ceres/ceres.h>

#include <array>
#include <cmath>

#include "yqSpool/slam2d/constraint.h"

namespace slam2d {

// While above pi subtract 2 pi, while below -pi add 2 pi.
template <typename T>
T NormalizeAngleDifference(T difference) {
    const double kPi = 3.141592653589793;
    while (difference > kPi) difference -= 2. * kPi;
    while (difference < -kPi) difference += 2. * kPi;
    return difference;
}

// The weighted difference between a measured relative pose and the one the two blocks predict.
template <typename T>
std::array<T, 3> ComputeUnscaledError(Rigid2d const& relative_pose, T const* start, T const* end) {
    T const cos_theta_i = ceres::cos(start[2]);
    T const sin_theta_i = ceres::sin(start[2]);
    T const delta_x = end[0] - start[0];
    T const delta_y = end[1] - start[1];
    T const h[3] = {cos_theta_i * delta_x + sin_theta_i * delta_y,
                    -sin_theta_i * delta_x + cos_theta_i * delta_y, end[2] - start[2]};
    return {{T(relative_pose.translation.x) - h[0], T(relative_pose.translation.y) - h[1],
             NormalizeAngleDifference(T(relative_pose.angle) - h[2])}};
}

class SpaCostFunction {
public:
    explicit SpaCostFunction(Constraint::Pose const& pose) : pose_(pose) {}
    template <typename T>
    bool operator()(T const* const start, T const* const end, T* e) const {
        std::array<T, 3> const error = ComputeUnscaledError(pose_.relative_pose, start, end);
        e[0] = error[0] * pose_.translation_weight;
        e[1] = error[1] * pose_.translation_weight;
        e[2] = error[2] * pose_.rotation_weight;
        return true;
    }

private:
    Constraint::Pose const pose_;
};

// SpaCostFunction with its derivatives written out: residuals and Jacobians equal, bit for bit, those
// of ceres::AutoDiffCostFunction over it. With Jacobians, every derivative goes through the operations
// the Jets of the functor apply to it, in their order, the parts of the seeds that are exactly one or
// zero written as such; the products with zero stay, as they fix the sign of a zero derivative.
// Without Jacobians the functor itself runs on doubles. Null Jacobian blocks are left alone.
class SpaAnalyticCostFunction : public ceres::SizedCostFunction<3, 3, 3> {
public:
    explicit SpaAnalyticCostFunction(Constraint::Pose const& pose) : pose_(pose) {}

    // Defined with the optimisation problem (not inline), so every program runs the optimised copy.
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override;

private:
    Constraint::Pose const pose_;
};

// Owned by the problem it is added to.
inline ceres::CostFunction* CreateSpaCostFunction(Constraint::Pose const& pose) {
    return new SpaAnalyticCostFunction(pose);
}

// Automatic differentiation of the same functor: the reference form of CreateSpaCostFunction.
inline ceres::CostFunction* CreateAutoDiffSpaCostFunction(Constraint::Pose const& pose) {
    return new ceres::AutoDiffCostFunction<SpaCostFunction, 3, 3, 3>(new SpaCostFunction(pose));
}

// SPA residuals from the tracking pose interpolated between two nodes to a landmark.
class LandmarkCostFunction {
public:
    LandmarkCostFunction(LandmarkNode::LandmarkObservation const& observation, double interpolation_parameter)
        : landmark_to_tracking_(observation.landmark_pose),
          translation_weight_(observation.translation_weight),
          rotation_weight_(observation.rotation_weight),
          interpolation_parameter_(interpolation_parameter) {}

    template <typename T>
    bool operator()(T const* const prev, T const* const next, T const* const landmark, T* e) const {
        T const p = T(interpolation_parameter_);
        T const interpolated[3] = {prev[0] + p * (next[0] - prev[0]), prev[1] + p * (next[1] - prev[1]),
                                   prev[2] + p * NormalizeAngleDifference(next[2] - prev[2])};
        std::array<T, 3> const error = ComputeUnscaledError(landmark_to_tracking_, interpolated, landmark);
        e[0] = error[0] * translation_weight_;
        e[1] = error[1] * translation_weight_;
        e[2] = error[2] * rotation_weight_;
        return true;
    }

private:
    Rigid2d const landmark_to_tracking_;
    double const translation_weight_;
    double const rotation_weight_;
    double const interpolation_parameter_;
};

}  // namespace slam2d
