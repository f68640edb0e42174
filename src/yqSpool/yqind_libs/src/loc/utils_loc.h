#pragma once
// Likelihoods and queries on probability maps, and pose and angle statistics, of the navigation
// library's localization.
//
// Likelihoods: a scan (robot frame) is projected with a pose, (x + px cos t - py sin t, y + px sin t +
// py cos t), and each point read at its cell by the nearest-cell rule (loc/grid_map.h); a cell off the
// grid holds 0, probability = byte / 255, trust = byte / 100 read at the same row and column. A pose
// whose own cell lies off the grid scores 1e-5 (likelihoods) or 0 (inlier ratio). The likelihoods of
// fewer than two points are 1e-5 and the inlier ratio of none is 0 (their halves or whole would be
// empty: never a quotient of nothing).
//
// Statistics: angular differences on the full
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

#include "loc/grid_map.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

// Floor of the likelihoods and inlier ratios.
constexpr double kLocLikelihoodFloor = 1e-5;

// 0.7 x the mean probability under the scan + 0.3 x the better of the two halves' means (points 0 ..
// n/2 - 1 and the rest), at least 1e-5: a scan of which one half fits scores above its plain mean.
double computeLikelihoodHeuristic(GridMapProb const& map, PointList const& scan, RobotPose const& pose);
// The same with probability x trust, a point counting when both are above 0.
double computeLikelihoodHeuristicW(GridMapProb const& map, GridMapTrust const& trust, PointList const& scan,
                                   RobotPose const& pose);
// Share of the scan points whose cell is inside with probability at least `threshold`, at least 1e-5.
double computeInlierRatio(GridMapProb const& map, PointList const& scan, RobotPose const& pose, double threshold);
// The same for every pose, in list order.
std::vector<double> computeInlierRatio(GridMapProb const& map, PointList const& scan,
                                       std::vector<RobotPose> const& poses, double threshold);
// Points already in the grid's frame: the sum of the positive cell values under them over their
// number; 0 for no points.
double matchWeightToLocalMap(GridMap const& map, PointList const& points);
// Whether the neighbourhood of every third scan point (cell offsets -8, -5, ..., +7 in both axes) holds
// a cell with probability and trust both above 0 (the two-grid form: a positive product); false for an
// empty scan.
bool needComputeWeightSegs(RobotPose const& pose, PointList const& scan, GridMapProb const& map,
                           GridMapTrust const& trust);
bool needComputeWeightSegs(RobotPose const& pose, PointList const& scan, GridMap const& map, GridMap const& other);
// Whether a cell above 0 lies at cell offsets -50, -46, ..., -2, +2, ..., +50 (both axes) of the pose's
// cell: the offsets never include 0.
bool needVision(RobotPose const& pose, GridMapProb const& map);
bool needVision(RobotPose const& pose, GridMap const& map);
// Drops the scan points inside a zone in front of the robot that do not land on a cell above 0. The
// zone: with `rectangle`, |py| <= width / 2 and 0 < px <= depth; otherwise a band of half-width
// width / 2 along the diagonal (1, 1), |0.707 py - 0.707 px| <= width / 2 and |0.707 px + 0.707 py| <=
// depth (absolute values in single precision). Points outside the zone stay; input order kept.
PointList laserFilterFront(PointList const& scan, RobotPose const& pose, GridMapProb const& map, bool rectangle,
                           double width, double depth);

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
