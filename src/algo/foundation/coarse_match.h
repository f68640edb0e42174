#pragma once
// Coarse heading between two 2-D point sets from histograms of their surface-normal directions, a test
// of whether a scan has enough directional variety to be matched at all, and the projection of a point
// on the line of a pose. Normals come from normalEstimation with the neighbourhood bound 0.1; bins are
// 5 degrees wide for coarseMatching and scanVariaty. Stateless; may run on several threads at once.

#include <cstdint>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

struct oneitem {
    uint64_t key = 0;  // not read here
    double score = 0.0;
};

// True when a scores higher than b (sorts by descending score).
bool sort_by_(oneitem const& a, oneitem const& b);

// Sum of a[i] * b[i] over the length of a (b must be at least as long); 0 for an empty a.
double dot(std::vector<double> const& a, std::vector<double> const& b);

// Foot of the perpendicular from p on the line through the pose's position along its heading.
point<double> projectWithOrientedPoint(point<double> const& p, orientedpoint<double, double> const& pose);

// Full-circle histogram of the normal angle plus pi in trunc(2*pi / binWidth + 1) bins, normalised to a
// sum of 1; empty for 10 points or fewer.
std::vector<double> normalHistogram(std::vector<point<double>> const& points, double binWidth);

// Half-circle histogram (opposite directions folded together) as counts in trunc(pi / binWidth + 1)
// bins; meanAngle = mean folded normal angle, -1 for 10 points or fewer (then the list is empty).
std::vector<double> normalHistogramWithoutHeading(std::vector<point<double>> const& points, double& meanAngle,
                                                  double binWidth);

// Rotation angle between the normal histograms of the thinned sets, searched over the bin shifts of
// [startAngle, endAngle] widened by one bin: -(best shift + 0.5) * binWidth in (-pi, pi]. When the two
// histograms cannot be compared (one set thins to 10 points or fewer and the other does not), a
// message goes to standard output and the result is 0.
double histogramMatching(std::vector<point<double>> const& points1, std::vector<point<double>> const& points2,
                         double startAngle, double endAngle, double binWidth);

// The correlation step of histogramMatching on two histograms of the same size: the best of the bin
// shifts trunc(startAngle / binWidth - 1) .. trunc(endAngle / binWidth + 1) (shift 0 and earlier shifts
// win ties), returned as -(best shift + 0.5) * binWidth in (-pi, pi]. Two empty histograms try no
// shift. Histograms of different sizes are the caller's error (checked by histogramMatching).
double correlateHistograms(std::vector<double> const& h1, std::vector<double> const& h2, double startAngle,
                           double endAngle, double binWidth);

// Replaces pose.theta by histogramMatching over theta -/+ window and returns 1; returns 0 and leaves the
// pose unchanged when either list is empty or the histograms cannot be compared.
double coarseMatching(std::vector<point<double>> const& points1, std::vector<point<double>> const& points2,
                      orientedpoint<double, double>& pose, double window);

// True when the smaller variance (in squared bins) of the well-filled half-circle bins, taken once as
// they are and once unwrapped across the 0/pi seam, exceeds threshold. With 10 points or fewer:
// threshold < 0.
bool scanVariaty(std::vector<point<double>> const& points, double& meanAngle, double threshold);

YQ_ALGO_END
