#pragma once
// Pose and angle statistics of the navigation library's localization: angular differences on the full
// circle (headings) and on the half circle (line directions, where a and a + pi are the same), circular
// and axial means and variances, mean and weighted mean poses, the spread of a pose set, the relative
// pose of one pose seen from another, and the text form of a pose.
//
// The arithmetic is the localization filters' (algo/localization/utils_loc.h), compiled once there and
// reached here under this library's names and records. Sums run in list order; variances divide by
// count - 1, so a single angle gives 0 / 0 (not a number, which every comparison reports false).
// Where the filters divide by nothing, this library answers a defined value: meanPose of no poses,
// and weightedMeanPose of no poses or of weights summing to 0, are (0, 0, 0).
// Pure functions; any thread.

#include <cmath>
#include <ostream>
#include <vector>

#include "nav/base/nav_types.h"

namespace yqind_libs {

// |a - b|, folded to 2 pi - |a - b| above pi.
double diffAngle(double a, double b);
// |a - b|, folded to pi - |a - b| above pi / 2.
double diffAngleWithoutHeading(double a, double b);
// atan2(mean sine, mean cosine); 0 for an empty list.
double meanAngle(std::vector<double> const& angles);
// mean = meanAngle; returns the sum of squared diffAngle from it over count - 1; 0 for an empty list.
double varianceAngle(std::vector<double> const& angles, double& mean);
// mean = the arithmetic mean (0 for an empty list); returns the sum of squared diffAngleWithoutHeading
// from it over count - 1; 0 for an empty list.
double varianceAngleWithoutHeading(std::vector<double> const& angles, double& mean);

// (mean x, mean y, atan2(mean sin theta, mean cos theta)); (0, 0, 0) for no poses.
RobotPose meanPose(std::vector<RobotPose> const& poses);
// Weight i belongs to pose i; (0, 0, 0) for no poses, for fewer weights than poses, or for weights
// summing to 0.
RobotPose weightedMeanPose(std::vector<RobotPose> const& poses, std::vector<double> const& weights);
// mean = meanPose; positionSpread = mean distance from it, angleSpread = mean absolute wrapped heading
// difference from it (mean absolute deviations); both 0 for no poses.
void stdDevPose(std::vector<RobotPose> const& poses, RobotPose& mean, double& positionSpread, double& angleSpread);

// Pose a expressed in the frame of pose b: b composed with the result gives a. Any pose record with x,
// y and theta.
template <typename Pose>
Pose absoluteDifference(Pose const& a, Pose const& b) {
    double const dx = a.x - b.x, dy = a.y - b.y;
    double const c = std::cos(b.theta), s = std::sin(b.theta);
    double const t = a.theta - b.theta;
    Pose out = a;
    out.x = c * dx + s * dy;
    out.y = -s * dx + c * dy;
    out.theta = std::atan2(std::sin(t), std::cos(t));
    return out;
}

// x, a blank, y, a blank, theta, in the stream's current number format, no line end.
template <typename T, typename A>
std::ostream& operator<<(std::ostream& os, orientedpoint<T, A> const& p) {
    return os << p.x << ' ' << p.y << ' ' << p.theta;
}

}  // namespace yqind_libs
