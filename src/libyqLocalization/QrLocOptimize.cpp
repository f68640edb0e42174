// QrLoc, heading optimisation: the heading at the previous code that carries its position along the
// odometry travel onto the current code's position, as a one-parameter least-squares problem.
#include <ceres/autodiff_cost_function.h>
#include <ceres/problem.h>
#include <ceres/solver.h>

#include <cmath>

#include "libyqLocalization/QrLoc.h"

namespace {

// r = R(theta) (dx, dy) + prev - cur: the miss of the current code's position when the odometry travel
// is started at the previous code with heading theta.
struct TravelResidual {
    TravelResidual(double dx, double dy, double px, double py, double cx, double cy)
        : dx_(dx), dy_(dy), px_(px), py_(py), cx_(cx), cy_(cy) {}

    template <typename T>
    bool operator()(T const* theta, T* residual) const {
        using std::cos;
        using std::sin;
        residual[0] = T(dx_) * cos(theta[0]) - T(dy_) * sin(theta[0]) + T(px_ - cx_);
        residual[1] = T(dx_) * sin(theta[0]) + T(dy_) * cos(theta[0]) + T(py_ - cy_);
        return true;
    }

    double dx_, dy_, px_, py_, cx_, cy_;
};

}  // namespace

QrPose QrLoc::OptimizePose(QrPose const& prev_global_to_base, QrPose const& prev_odom, QrPose const& global_to_base,
                           QrPose const& odom) {
    QrPose const delta = algo::absoluteDifference(odom, prev_odom);
    double theta = prev_global_to_base.theta;
    ceres::Problem problem;
    problem.AddResidualBlock(
        new ceres::AutoDiffCostFunction<TravelResidual, 2, 1>(new TravelResidual(
            delta.x, delta.y, prev_global_to_base.x, prev_global_to_base.y, global_to_base.x, global_to_base.y)),
        nullptr, &theta);
    ceres::Solver::Options options;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    return QrPose(prev_global_to_base.x, prev_global_to_base.y, std::atan2(std::sin(theta), std::cos(theta)));
}
