// Bezier planning with control distances fitted by the least-squares solver (the only unit of the
// planner that sees the solver's headers).
#include <ceres/ceres.h>

#include <cmath>
#include <iostream>

#include "algo/navigation/bezier_plan.h"

YQ_ALGO_BEGIN
namespace bezier_plan {

double DoBezierPlan(Pose const& start, Pose const& end, Path& path, double const& step) {
    if (!(step > 0.0)) {
        std::cout << "DoBezierPlan: step " << step << " is not greater than 0, nothing planned" << std::endl;
        return 0.0;
    }
    if (!PlanInputUsable("DoBezierPlan", start, end, step)) return 0.0;
    double const dist = std::hypot(end.x - start.x, end.y - start.y);
    double ctrlDist[4] = {0.25 * dist, 0.5 * dist, 0.5 * dist, 0.25 * dist};

    // Below one 0.02 m sampling interval the residual has nothing to sample and the upper bound D would
    // lie below the lower bound 0.01: the starting distances stay.
    if (dist >= 0.02) {
        ceres::Problem problem;
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<CostFunctor, 1, 4>(new CostFunctor(start, end)),
                                 nullptr, ctrlDist);
        for (int i = 0; i < 4; ++i) {
            problem.SetParameterLowerBound(ctrlDist, i, 0.01);
            problem.SetParameterUpperBound(ctrlDist, i, dist);
        }
        ceres::Solver::Options options;
        options.linear_solver_type = ceres::DENSE_QR;
        ceres::Solver::Summary summary;
        ceres::Solve(options, &problem, &summary);
        std::cout << summary.FullReport();
    }

    PoseList ctrl(6, Pose(0.0, 0.0, 0.0));
    CtrlDist2CtrlList(start, end, static_cast<double const*>(ctrlDist), ctrl);
    return DoBezierFiveOrder(ctrl, path, step);
}

}  // namespace bezier_plan
YQ_ALGO_END
