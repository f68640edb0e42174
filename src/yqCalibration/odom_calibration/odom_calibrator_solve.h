#pragma once
// One Ceres solve of a wheel model's cost functor, shared by the models' sources. Includes Ceres: only
// the models' .cpp files include this header.

#include <ceres/ceres.h>

#include "yqCalibration/odom_calibration/odom_calibrator.h"

namespace calibration {
namespace odom_calibration {

// Stops a solve at the next iteration once its Solve is cancelled or past its time limit.
class OdomSolveInterruptCallback : public ceres::IterationCallback {
public:
    explicit OdomSolveInterruptCallback(std::function<bool()> interrupted) : interrupted_(std::move(interrupted)) {}
    ceres::CallbackReturnType operator()(ceres::IterationSummary const& /*summary*/) override {
        return interrupted_() ? ceres::SOLVER_ABORT : ceres::SOLVER_CONTINUE;
    }

private:
    std::function<bool()> interrupted_;
};

// One solve of `functor` (3 residuals over one block of N parameters) under a Huber loss of scale 1,
// dense QR, Ceres' other defaults. params holds the final values afterwards.
template <typename CostFunction, int N>
void OdomCaliSolveOnce(double* params, CostFunction* functor, OdomSolveSummary& summary,
                       std::function<bool()> const& interrupted) {
    ceres::Problem problem;
    problem.AddParameterBlock(params, N);
    problem.AddResidualBlock(new ceres::AutoDiffCostFunction<CostFunction, 3, N>(functor), new ceres::HuberLoss(1.0),
                             params);
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.minimizer_progress_to_stdout = false;
    options.logging_type = ceres::SILENT;
    OdomSolveInterruptCallback callback(interrupted);
    options.callbacks.push_back(&callback);
    ceres::Solver::Summary report;
    ceres::Solve(options, &problem, &report);
    summary.final_cost = report.final_cost;
    summary.iterations = static_cast<int>(report.iterations.size());
    if (report.termination_type == ceres::CONVERGENCE) {
        summary.termination = OdomSolveSummary::kConvergence;
    } else if (report.termination_type == ceres::NO_CONVERGENCE) {
        summary.termination = OdomSolveSummary::kNoConvergence;
    } else if (report.termination_type == ceres::USER_FAILURE && interrupted()) {
        summary.termination = OdomSolveSummary::kAborted;
    } else {
        summary.termination = OdomSolveSummary::kFailure;
    }
}

}  // namespace odom_calibration
}  // namespace calibration
