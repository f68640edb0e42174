// Circle and line fits of the mounting calibrations (Ceres for the circle).

#include "yqCalibration/utils_dynamic_calibrate.h"

#include <ceres/ceres.h>

#include <cmath>
#include <sstream>

#include "yqCalibration/CalibrationLog.h"

namespace calibration {
namespace {

constexpr double kFitPi = 3.141592653589793;
constexpr double kFitTwoPi = 6.283185307179586;
constexpr double kVerticalSlope = 1.633123935319537e16;  // tan(pi/2) in double precision
// Below this configured distance from the rotation centre the rotation fit starts from the poses.
constexpr double kCircleStartMinRadius = 0.001;

double NormalizeFitAngle(double a) {
    if (std::fabs(a) > kFitTwoPi) a -= kFitTwoPi * std::trunc(a / kFitTwoPi);
    while (a > kFitPi) a -= kFitTwoPi;
    while (a <= -kFitPi) a += kFitTwoPi;
    return a;
}

template <typename... T>
std::string FitText(T const&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

// Stops a solve when the caller's cancel flag is set.
class FitCancelCallback : public ceres::IterationCallback {
public:
    explicit FitCancelCallback(std::atomic<bool> const* cancel) : cancel_(cancel) {}
    ceres::CallbackReturnType operator()(ceres::IterationSummary const&) override {
        // An abort ends the solve with a termination type other than CONVERGENCE, so
        // OptimizationCircle takes its failure path and the caller's circle stays as it was. A
        // null flag lets the solve run to its own end.
        return cancel_ != nullptr && cancel_->load() ? ceres::SOLVER_ABORT : ceres::SOLVER_CONTINUE;
    }

private:
    std::atomic<bool> const* cancel_;
};

}  // namespace

// One pose's residual, free of a square root and so differentiable everywhere, even at the centre.
// Pose (3, 4) against circle (0, 0, 4) gives 25 - 16 = 9. R enters squared, so its derivative is
// -2R: it vanishes at R = 0, and the solver may return either sign of R.
struct CostFunctorCircle {
    CostFunctorCircle(double x, double y) : x_(x), y_(y) {}
    template <typename T>
    bool operator()(T const* const circle, T* residual) const {
        T const dx = T(x_) - circle[0];
        T const dy = T(y_) - circle[1];
        residual[0] = dx * dx + dy * dy - circle[2] * circle[2];
        return true;
    }
    double x_;
    double y_;
};

bool OptimizationCircle(CalibPoses const& poses, double* circle, std::atomic<bool> const* cancel) {
    if (poses.size() < 20) {
        CalibLog(common::error, "OptimizationCircle >> 用于优化圆的数据量过少!!!", Echo::kRed);
        return false;
    }
    // The solver works on this copy, so a failed or stopped solve leaves the caller's start values
    // intact.
    double solved[3] = {circle[0], circle[1], circle[2]};
    ceres::Problem problem;
    // Every block refers to the same three parameters in `solved`. The problem takes ownership of
    // the cost functions, and each of those owns its functor, so nothing is deleted here.
    for (auto const& p : poses) {
        problem.AddResidualBlock(
            new ceres::AutoDiffCostFunction<CostFunctorCircle, 1, 3>(new CostFunctorCircle(p.x, p.y)), nullptr, solved);
    }
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.minimizer_progress_to_stdout = true;
    FitCancelCallback cancel_callback(cancel);
    // Ceres keeps a plain pointer to the callback, which therefore has to outlive the Solve call.
    options.callbacks.push_back(&cancel_callback);
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    // Running into the iteration limit counts as failure too, not just an aborted or broken solve.
    if (summary.termination_type != ceres::CONVERGENCE) {
        CalibLog(common::error,
                 FitText("OptimizationCircle >> 求解未收敛: ", summary.message, " (", summary.iterations.size(),
                         " iterations)"),
                 Echo::kRed);
        return false;
    }
    circle[0] = solved[0];
    circle[1] = solved[1];
    circle[2] = solved[2];
    std::string const line =
        FitText("OptimizationCircle >> center:", circle[0], " ", circle[1], ", radius:", circle[2]);
    CalibLog(common::info, line, Echo::kPlain);
    return true;
}

double OptimizationCircleResidual(CalibPoses const& poses, double const* circle) {
    double sum = 0.0;
    for (auto const& p : poses) sum += std::fabs(std::hypot(p.x - circle[0], p.y - circle[1]) - circle[2]);
    double const residual = poses.empty() ? 0.0 : sum / static_cast<double>(poses.size());
    CalibLog(common::info, FitText("optimize circle residual: ", residual), Echo::kPlain);
    return residual;
}

std::array<double, 3> CircleFitStart(CalibPoses const& poses, double cx, double cy) {
    double const configured = std::hypot(cx, cy);
    // From here on the configured mounting is trusted as the start: (0.3, 0.4) gives radius 0.5.
    if (configured >= kCircleStartMinRadius || poses.empty()) return {{cx, cy, configured}};
    double mx = 0.0;
    double my = 0.0;
    for (auto const& p : poses) {
        mx += p.x;
        my += p.y;
    }
    double const n = static_cast<double>(poses.size());
    mx /= n;
    my /= n;
    // Four poses at (1, 0), (-1, 0), (0, 1) and (0, -1) give centre (0, 0) and radius 1. On a
    // partial arc the centroid lies inside the bend, so this radius starts smaller than the true
    // one and the solver has to grow it.
    double spread = 0.0;
    for (auto const& p : poses) spread += (p.x - mx) * (p.x - mx) + (p.y - my) * (p.y - my);
    return {{mx, my, std::sqrt(spread / n)}};
}

bool GetPositionByRotation(CalibPoses const& poses, std::array<double, 3> const& init, double threshold,
                           std::array<double, 2>& center) {
    double circle[3] = {init[0], init[1], init[2]};
    CalibLog(common::info, FitText("优化初值: ", circle[0], " ", circle[1], " ", circle[2]));
    if (!OptimizationCircle(poses, circle)) {
        CalibLog(common::error, "优化失败!!!", Echo::kRed);
        return false;
    }
    CalibLog(common::info, FitText("优化结果: ", circle[0], " ", circle[1], " ", circle[2]));
    center[0] = circle[0];
    center[1] = circle[1];
    // With the check switched off the residual is neither computed nor logged.
    if (threshold > 0 && OptimizationCircleResidual(poses, circle) > threshold) {
        CalibLog(common::error, "优化圆的残差超出阈值,标定失败!!!", Echo::kRed);
        return false;
    }
    return true;
}

bool FitLine(CalibPoses const& poses, double& k, double& b) {
    if (poses.size() < 10) {
        CalibLog(common::error, "FitLine >> 用于拟合直线的数据量过少!!!", Echo::kRed);
        return false;
    }
    double const n = static_cast<double>(poses.size());
    double mx = 0.0, my = 0.0;
    // The seeds assume coordinates within +-99999; the extremes later serve as the two points that
    // span the line.
    double xmin = 99999, xmax = -99999, ymin = 99999, ymax = -99999;
    for (auto const& p : poses) {
        mx += p.x;
        my += p.y;
        xmin = std::min(xmin, p.x);
        xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
    }
    mx /= n;
    my /= n;
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (auto const& p : poses) {
        sxx += (p.x - mx) * (p.x - mx);
        syy += (p.y - my) * (p.y - my);
        sxy += (p.x - mx) * (p.y - my);
    }
    // phi is the direction of the line's normal, with the line written as x cos(phi) + y sin(phi)
    // = rho. For poses along y = x the three sums are equal, so phi = atan2(-2S, 0) / 2 = -pi/4
    // and the line is x - y = 0.
    double const phi = std::atan2(-2.0 * sxy, syy - sxx) / 2.0;
    double const c = std::cos(phi), s = std::sin(phi);
    double const rho = mx * c + my * s;
    double p1x, p1y, p2x, p2y;
    // A normal near the x axis means a steep line, so x is computed from y and divided by c;
    // otherwise y is computed from x and divided by s. The divisor thus stays at about 0.707 or
    // more in magnitude.
    if (phi > -kFitPi / 4 && phi < kFitPi / 4) {
        p1y = ymin;
        p2y = ymax;
        p1x = (rho - p1y * s) / c;
        p2x = (rho - p2y * s) / c;
    } else {
        p1x = xmin;
        p2x = xmax;
        p1y = (rho - p1x * c) / s;
        p2y = (rho - p2x * c) / s;
    }
    k = p2x == p1x ? kVerticalSlope : (p2y - p1y) / (p2x - p1x);
    b = p2y - k * p2x;
    CalibLog(common::info, FitText("FitLine >> line k: ", k, ", b: ", b));
    return true;
}

// Measured along y, not across the line as in FitLine: at k = 1 a pose 0.01 off the line, taken
// perpendicularly, counts as 0.0141.
double FitLineResidual(CalibPoses const& poses, double k, double b) {
    double sum = 0.0;
    for (auto const& p : poses) sum += (k * p.x + b - p.y) * (k * p.x + b - p.y);
    double const residual = poses.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(poses.size()));
    CalibLog(common::info, FitText("fit line residual: ", residual), Echo::kPlain);
    return residual;
}

// Summing unit vectors keeps headings on both sides of the wrap from cancelling: 179 and -179
// degrees average to 180, not 0. Without poses the result is 0.
double MeanHeading(CalibPoses const& poses) {
    double ss = 0.0, cs = 0.0;
    for (auto const& p : poses) {
        ss += std::sin(p.theta);
        cs += std::cos(p.theta);
    }
    double const n = poses.empty() ? 1.0 : static_cast<double>(poses.size());
    return std::atan2(ss / n, cs / n);
}

bool GetThetaByGoStraight(CalibPoses const& poses, double threshold, double& theta) {
    double k = 0.0, b = 0.0;
    if (!FitLine(poses, k, b)) {
        CalibLog(common::error, "直线拟合失败!!!", Echo::kRed);
        return false;
    }
    CalibLog(common::info, FitText("直线拟合结果, k: ", k, ", b: ", b));
    double h = std::atan(k);
    auto const& first = poses.front();
    auto const& last = poses.back();
    // atan cannot tell forwards from backwards. A negative projection of the drive onto h means
    // the robot went the other way: from (0, 0) to (-1, 0) the slope gives 0 and the heading
    // becomes pi. FitLine has already ensured ten poses, so front and back exist.
    if ((last.x - first.x) * std::cos(h) + (last.y - first.y) * std::sin(h) < 0) h = NormalizeFitAngle(h + kFitPi);
    CalibLog(common::info, FitText("车头角度: ", h));
    double const s = MeanHeading(poses);
    CalibLog(common::info, FitText("传感器朝向: ", s));
    // The difference can leave the range: 3.1 - (-3.1) = 6.2 wraps to -0.083.
    theta = NormalizeFitAngle(s - h);
    CalibLog(common::info, FitText("传感器与小车前进方向的夹角: ", theta));
    if (threshold > 0 && FitLineResidual(poses, k, b) > threshold) {
        CalibLog(common::error, "拟合直线的残差超出阈值,标定失败!!!", Echo::kRed);
        return false;
    }
    return true;
}

}  // namespace calibration
