#include "loc/utils_loc.h"

#include "algo/localization/utils_loc.h"

namespace yqind_libs {

namespace {

std::vector<::algo::orientedpoint<double, double>> statisticsPoses(std::vector<RobotPose> const& poses) {
    std::vector<::algo::orientedpoint<double, double>> out;
    out.reserve(poses.size());
    for (auto const& p : poses) out.emplace_back(p.x, p.y, p.theta);
    return out;
}

RobotPose statisticsPose(::algo::orientedpoint<double, double> const& p) { return RobotPose(p.x, p.y, p.theta); }

}  // namespace

double diffAngle(double a, double b) { return ::algo::diffAngleHeading(a, b); }

double diffAngleWithoutHeading(double a, double b) { return ::algo::diffAngleNoHeading(a, b); }

double meanAngle(std::vector<double> const& angles) { return ::algo::meanAngleHeading(angles); }

double varianceAngle(std::vector<double> const& angles, double& mean) {
    return ::algo::varianceAngleHeading(angles, mean);
}

double varianceAngleWithoutHeading(std::vector<double> const& angles, double& mean) {
    return ::algo::varianceAngleNoHeading(angles, mean);
}

RobotPose meanPose(std::vector<RobotPose> const& poses) {
    if (poses.empty()) return RobotPose(0, 0, 0);
    return statisticsPose(::algo::averagePose(statisticsPoses(poses)));
}

RobotPose weightedMeanPose(std::vector<RobotPose> const& poses, std::vector<double> const& weights) {
    if (poses.empty() || weights.size() < poses.size()) return RobotPose(0, 0, 0);
    double total = 0.0;
    for (size_t i = 0; i < poses.size(); ++i) total += weights[i];
    // A total of 0 (no weight, or weights cancelling) would divide by zero: no mean to give.
    if (total == 0.0) return RobotPose(0, 0, 0);
    return statisticsPose(::algo::weightedAveragePose(statisticsPoses(poses), weights));
}

void stdDevPose(std::vector<RobotPose> const& poses, RobotPose& mean, double& positionSpread, double& angleSpread) {
    ::algo::orientedpoint<double, double> m;
    ::algo::deviationPose(statisticsPoses(poses), m, positionSpread, angleSpread);
    mean = poses.empty() ? RobotPose(0, 0, 0) : statisticsPose(m);
}

}  // namespace yqind_libs
