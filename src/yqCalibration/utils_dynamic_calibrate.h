#pragma once
// Rotation-centre and straight-line fits for the mounting calibrations: where a sensor sits on the
// robot from the sensor's own poses, recorded while the robot turns on the spot (poses on a circle
// around the rotation centre) or drives straight (poses on a line along the direction of travel).
//
// Free functions without state; any thread. Lines go to the calibration log (errors also printed red).
// Ceres stays inside the .cpp.

#include <array>
#include <atomic>
#include <vector>

#include "algo/foundation/utils.h"

namespace calibration {

using CalibPoses = std::vector<algo::orientedpoint<double, double>>;

// Fits a circle (cx, cy, R) to the poses' positions from the initial circle and writes its centre.
// False (centre untouched) when the fit fails; false with the fitted centre already written when
// threshold > 0 and the mean radial error exceeds it. threshold <= 0 switches the check off.
bool GetPositionByRotation(CalibPoses const& poses, std::array<double, 3> const& init, double threshold,
                           std::array<double, 2>& center);

// The initial circle of a rotation fit: (cx, cy) and its distance from the sensor's first pose (the
// origin of the poses) when that distance is 1 mm or more; else, for a sensor configured on the rotation
// centre, the poses' centroid and their RMS distance from it, since a radius started at 0 stays there.
// Fewer than 1 pose gives (cx, cy, 0).
std::array<double, 3> CircleFitStart(CalibPoses const& poses, double cx, double cy);

// Least-squares circle over the algebraic distance (x - cx)^2 + (y - cy)^2 - R^2; circle holds the
// initial (cx, cy, R) and receives the result. False (circle unchanged) with fewer than 20 poses, and
// false when the solver did not converge (no usable circle) or was stopped through cancel (checked at
// every iteration). True only for a converged solve.
bool OptimizationCircle(CalibPoses const& poses, double* circle, std::atomic<bool> const* cancel = nullptr);

// Mean |hypot(x - cx, y - cy) - R| over the poses, with R as signed as it is.
double OptimizationCircleResidual(CalibPoses const& poses, double const* circle);

// The sensor's mounting angle relative to the direction of travel of a straight drive: the sensor's
// circular-mean heading minus the fitted line's heading (oriented from the first pose to the last),
// normalized to (-pi, pi]. False (angle untouched) when the line fit fails; false with the angle
// already written when threshold > 0 and the RMS vertical deviation exceeds it.
bool GetThetaByGoStraight(CalibPoses const& poses, double threshold, double& theta);

// Orthogonal least-squares line through the centroid, as y = k x + b (k = 1.633123935319537e16 for a
// vertical line). False (k, b untouched) with fewer than 10 poses.
bool FitLine(CalibPoses const& poses, double& k, double& b);

// sqrt(sum (k x + b - y)^2 / n).
double FitLineResidual(CalibPoses const& poses, double k, double b);

// Circular mean of the poses' headings: atan2(mean sin, mean cos).
double MeanHeading(CalibPoses const& poses);

}  // namespace calibration
