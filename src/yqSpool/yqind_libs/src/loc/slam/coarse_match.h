#pragma once
// A scan seen through the directions of its surface normals: a heading-only coarse matcher that
// correlates the normal-direction histograms of two scans, and scanVariaty, the test of whether a
// scan's normals point in enough directions for a scan match to be constrained (the laser odometry,
// the segment observer and the driver module's odometry check ask it with threshold 10). Normals come
// from normalEstimation with k = 0 and the squared bound 0.1. Runs the algorithm foundation's coarse
// matcher (algo/foundation/coarse_match). Pure functions; any thread.
//
// Points with a non-finite coordinate are left out (one line per call) before normals are taken.

#include <cstdint>
#include <vector>

#include "nav/base/nav_types.h"

namespace yqind_libs {

struct oneitem {
    uint64_t key{0};  // not read here
    double value{0.0};
};

// True when a's value is greater (a comparator for descending order).
bool sort_by_(oneitem const& a, oneitem const& b);

// Sum of a[i] * b[i] over the shorter of the two; 0 for an empty one.
double dot(std::vector<double> const& a, std::vector<double> const& b);

// Foot of the perpendicular from p onto the line through the pose's position and the point 1 m ahead
// along its heading (projectivePoint2Line).
point<double> projectWithOrientedPoint(point<double> const& p, RobotPose const& pose);

// Full-circle histogram: bin trunc((atan2(ny, nx) + pi) / step) of trunc(2 pi / step + 1) bins (73 at
// 5 degrees), divided by the sum; empty for ten points or fewer.
std::vector<double> normalHistogram(PointList const& scan, double step);

// Folded histogram over [0, pi] (opposite normals share a bin): raw counts in trunc(pi / step + 1)
// bins (37 at 5 degrees); `meanDirection` is the mean folded direction. Empty, mean -1, for ten points
// or fewer; mean -1 also when no normal has a length.
std::vector<double> normalHistogramWithoutHeading(PointList const& scan, double& meanDirection, double step);

// The rotation (normalised) that best correlates the full histograms of the two scans (thinned at
// 0.05 m), over the bin shifts trunc(minAngle / step - 1) .. trunc(maxAngle / step + 1): the centre of
// the best bin, negated. Both thinned scans of ten points or fewer: no shift is tried, -step / 2. Only
// one of them: the histograms cannot be compared, a line on standard output and 0.
double histogramMatching(PointList const& scan1, PointList const& scan2, double minAngle, double maxAngle, double step);

// Writes the heading found by histogramMatching over pose.theta -/+ halfWidth (5-degree bins) into the
// pose and returns 1.0. Returns 0.0 with the pose unchanged when either scan is empty, either thins to
// ten points or fewer (no histogram) or the two histograms cannot be compared.
double coarseMatching(PointList const& scan1, PointList const& scan2, RobotPose& pose, double halfWidth);

// True when the spread (in squared 5-degree bins) of the dominant folded bins (more than 5 normals),
// the smaller of it taken as is and unwrapped across the 0/pi seam, exceeds the threshold (strictly).
// Ten points or fewer: 0 > threshold. Sets meanDirection as normalHistogramWithoutHeading does.
bool scanVariaty(PointList const& scan, double& meanDirection, double threshold);

}  // namespace yqind_libs
