#include "loc/slam/coarse_match.h"

#include <cmath>

#include "algo/foundation/coarse_match.h"
#include "algo/foundation/points_filter.h"
#include "loc/slam/core_bridge.h"

namespace yqind_libs {

namespace {

// The foundation reports a mean direction of 0 when no normal has a length; the library reports -1.
// The foundation's mean is 0 then, so only a 0 needs the histogram looked at.
void markUnusableMean(::algo::PointList const& scan, double& meanDirection, double step) {
    if (meanDirection != 0.0) return;
    double ignored = 0.0;
    std::vector<double> const h = ::algo::normalHistogramWithoutHeading(scan, ignored, step);
    double sum = 0.0;
    for (double v : h) sum += v;
    if (!h.empty() && sum == 0.0) meanDirection = -1.0;
}

// The full histogram of a scan thinned at 0.05 m, as both matchers correlate it.
std::vector<double> thinnedHistogram(PointList const& scan, double step) {
    return ::algo::normalHistogram(
        ::algo::uniformDownsample(core_bridge::toCoreFinite(scan, "histogramMatching"), 0.05), step);
}

bool comparable(std::vector<double> const& h1, std::vector<double> const& h2) {
    if (h1.size() == h2.size()) return true;
    std::cout << "WARN: histogramMatching, histograms of " << h1.size() << " and " << h2.size()
              << " bins cannot be compared." << std::endl;
    return false;
}

}  // namespace

bool sort_by_(oneitem const& a, oneitem const& b) { return a.value > b.value; }

double dot(std::vector<double> const& a, std::vector<double> const& b) { return ::algo::dot(a, b); }

point<double> projectWithOrientedPoint(point<double> const& p, RobotPose const& pose) {
    point<double> const base(pose.x, pose.y);
    point<double> const ahead(pose.x + std::cos(pose.theta), pose.y + std::sin(pose.theta));
    return projectivePoint2Line(base, ahead, p);
}

std::vector<double> normalHistogram(PointList const& scan, double step) {
    return ::algo::normalHistogram(core_bridge::toCoreFinite(scan, "normalHistogram"), step);
}

std::vector<double> normalHistogramWithoutHeading(PointList const& scan, double& meanDirection, double step) {
    ::algo::PointList const core = core_bridge::toCoreFinite(scan, "normalHistogramWithoutHeading");
    std::vector<double> h = ::algo::normalHistogramWithoutHeading(core, meanDirection, step);
    double sum = 0.0;
    for (double v : h) sum += v;
    if (!h.empty() && sum == 0.0) meanDirection = -1.0;
    return h;
}

double histogramMatching(PointList const& scan1, PointList const& scan2, double minAngle, double maxAngle,
                         double step) {
    std::vector<double> const h1 = thinnedHistogram(scan1, step);
    std::vector<double> const h2 = thinnedHistogram(scan2, step);
    if (!comparable(h1, h2)) return 0.0;
    // Two empty histograms are comparable: no shift is tried and the result is -step / 2.
    return ::algo::correlateHistograms(h1, h2, minAngle, maxAngle, step);
}

double coarseMatching(PointList const& scan1, PointList const& scan2, RobotPose& pose, double halfWidth) {
    if (scan1.empty() || scan2.empty()) return 0.0;
    double const step = deg2rad(5.0);
    std::vector<double> const h1 = thinnedHistogram(scan1, step);
    std::vector<double> const h2 = thinnedHistogram(scan2, step);
    // A scan that thins to ten points or fewer has no histogram: no heading can be read from it, so the
    // pose is left as it was rather than given the centre of bin 0.
    if (!comparable(h1, h2) || h1.empty()) return 0.0;
    pose.theta = ::algo::correlateHistograms(h1, h2, pose.theta - halfWidth, pose.theta + halfWidth, step);
    return 1.0;
}

bool scanVariaty(PointList const& scan, double& meanDirection, double threshold) {
    ::algo::PointList const core = core_bridge::toCoreFinite(scan, "scanVariaty");
    bool const varied = ::algo::scanVariaty(core, meanDirection, threshold);
    markUnusableMean(core, meanDirection, deg2rad(5.0));
    return varied;
}

}  // namespace yqind_libs
