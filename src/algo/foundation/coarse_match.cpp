/*
 * Estimates the rotation between two point sets by comparing how their surface normals are spread
 * over direction. Both sets are thinned, turned into normalised full-circle histograms and
 * correlated over a window of circular bin shifts, and the best shift becomes the angle. A
 * separate half-circle histogram of raw counts tells whether one scan holds enough different
 * directions. Failure travels up as a flag, so coarseMatching changes the pose only after a
 * successful comparison.
 */
#include "algo/foundation/coarse_match.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "algo/foundation/normal_estimation.h"
#include "algo/foundation/points_filter.h"

YQ_ALGO_BEGIN

namespace {

constexpr double kBinWidth = 0.087266462599715;  // 5 degrees
constexpr double kNormalBound = 0.1;
// A bin must hold more than this many normals to count as a direction in scanVariaty, so at least
// six.
constexpr double kDirectionCount = 5;

double sampleVariance(std::vector<double> const& v)
{
    if (v.size() < 2) return 0.0;
    double mean = 0.0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(v.size());
    double sum = 0.0;
    for (double x : v) sum += (x - mean) * (x - mean);
    return sum / static_cast<double>(v.size() - 1);
}

}  // namespace

bool sort_by_(oneitem const& a, oneitem const& b) { return a.score > b.score; }

double dot(std::vector<double> const& a, std::vector<double> const& b)
{
    double sum = 0.0;
    size_t const n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

point<double> projectWithOrientedPoint(point<double> const& p, orientedpoint<double, double> const& pose)
{
    // Headings close to an axis branch off first, because the general case divides by both s / c
    // and its inverse. That case intersects the pose's line of slope k with the perpendicular of
    // slope -1 / k through p: for a pose at the origin heading 45 degrees and p = (2, 0), k is 1
    // and the foot is (1, 1).
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    if (std::fabs(c) < 1e-8) {
        if (std::fabs(s) >= 1e-8) return point<double>(pose.x + c, p.y);
        return p;
    }
    if (std::fabs(s) < 1e-8) return point<double>(p.x, pose.y);
    double const k = s / c;
    double const fx = (pose.x * k + p.x / k + p.y - pose.y) / (k + 1 / k);
    double const fy = p.y - (fx - p.x) / k;
    return point<double>(fx, fy);
}

std::vector<double> normalHistogram(std::vector<point<double>> const& points, double binWidth)
{
    if (points.size() <= 10 || !(binWidth > 0)) return {};
    std::vector<point<double>> normals;
    normalEstimation(points, normals, 0, kNormalBound);
    // The extra bin takes the end of the range: with 5-degree bins there are 73, and a normal at
    // exactly pi falls in bin 72.
    size_t const bins = static_cast<size_t>(2 * M_PI / binWidth + 1);
    std::vector<double> h(bins, 0.0);
    for (auto const& n : normals) {
        if (std::hypot(n.x, n.y) == 0) continue;
        size_t const b = static_cast<size_t>((std::atan2(n.y, n.x) + M_PI) / binWidth);
        if (b < bins) h[b] += 1;
    }
    double sum = 0.0;
    for (double v : h) sum += v;
    // Shares instead of counts let sets of different size be compared. When no normal had a length
    // the bins stay zero, which avoids a division by zero.
    if (sum != 0)
        for (double& v : h) v /= sum;
    return h;
}

std::vector<double> normalHistogramWithoutHeading(std::vector<point<double>> const& points, double& meanAngle,
                                                  double binWidth)
{
    meanAngle = -1;
    if (points.size() <= 10 || !(binWidth > 0)) return {};
    std::vector<point<double>> normals;
    normalEstimation(points, normals, 0, kNormalBound);
    size_t const bins = static_cast<size_t>(M_PI / binWidth + 1);
    std::vector<double> h(bins, 0.0);
    meanAngle = 0;
    double sum = 0.0;
    int count = 0;
    for (auto const& n : normals) {
        if (std::hypot(n.x, n.y) == 0) continue;
        double a = std::atan2(n.y, n.x);
        // Opposite normals fold onto one direction: -90 degrees becomes 90. The counts stay
        // unnormalised because scanVariaty compares them with a fixed count.
        if (a < 0) a += M_PI;
        sum += a;
        size_t const b = static_cast<size_t>(a / binWidth);
        if (b < bins) h[b] += 1;
        ++count;
    }
    // No normal with a length: the mean of nothing is reported as 0.
    meanAngle = count > 0 ? sum / count : 0.0;
    return h;
}

double correlateHistograms(std::vector<double> const& h1, std::vector<double> const& h2, double start, double end,
                           double w) {
    long const n = static_cast<long>(std::min(h1.size(), h2.size()));
    double best = dot(h1, h2);
    long e = 0;
    double const first = std::trunc(start / w - 1);
    double last = std::trunc(end / w + 1);
    if (n > 0 && std::isfinite(first) && std::isfinite(last)) {
        // Shifts repeat every n bins; a window wider than a few turns is outside the contract and is
        // cut so that the search always ends.
        last = std::min(last, first + 4.0 * static_cast<double>(n));
        for (double fs = first; fs <= last; fs += 1) {
            long const s = static_cast<long>(fs);
            double score = 0.0;
            for (long j = 0; j < n; ++j) {
                // Adding n and taking the remainder twice keeps the index in range for negative
                // shifts: with n = 73, s = -80 and j = 0 the inner remainder is -7 and the index
                // 66.
                long const idx = (((n + s + j) % n) + n) % n;
                score += h1[static_cast<size_t>(j)] * h2[static_cast<size_t>(idx)];
            }
            if (score > best) {
                best = score;
                e = s;
            }
        }
    }
    // The half bin is part of the result, so with 5-degree bins shift 2 gives -12.5 degrees and
    // shift 0 gives -2.5.
    double angle = -(static_cast<double>(e) + 0.5) * w;
    while (angle > M_PI) angle -= 2 * M_PI;
    while (angle <= -M_PI) angle += 2 * M_PI;
    return angle;
}

namespace {

bool matchHistograms(std::vector<point<double>> const& points1, std::vector<point<double>> const& points2, double start,
                     double end, double w, double& angle) {
    std::vector<double> const h1 = normalHistogram(uniformDownsample(points1, 0.05), w);
    std::vector<double> const h2 = normalHistogram(uniformDownsample(points2, 0.05), w);
    // Two empty histograms are refused as well, so correlateHistograms is reached from here only
    // with filled lists of equal size.
    if (h1.size() != h2.size() || h1.empty()) {
        std::cout << "Error [histogramMatching]: histograms of " << h1.size() << " and " << h2.size()
                  << " bins cannot be compared" << std::endl;
        return false;
    }
    angle = correlateHistograms(h1, h2, start, end, w);
    return true;
}

}  // namespace

double histogramMatching(std::vector<point<double>> const& points1, std::vector<point<double>> const& points2,
                         double startAngle, double endAngle, double binWidth)
{
    double angle = 0.0;
    if (!matchHistograms(points1, points2, startAngle, endAngle, binWidth, angle)) return 0.0;
    return angle;
}

double coarseMatching(std::vector<point<double>> const& points1, std::vector<point<double>> const& points2,
                      orientedpoint<double, double>& pose, double window)
{
    if (points1.empty() || points2.empty()) return 0;
    double angle = 0.0;
    if (!matchHistograms(points1, points2, pose.theta - window, pose.theta + window, kBinWidth, angle)) return 0;
    pose.theta = angle;
    return 1;
}

bool scanVariaty(std::vector<point<double>> const& points, double& meanAngle, double threshold)
{
    std::vector<double> const h = normalHistogramWithoutHeading(points, meanAngle, kBinWidth);
    size_t const n = h.size();
    // Too few points count like a variance of 0, which exceeds only a negative threshold.
    if (n == 0) return threshold < 0;
    std::vector<double> a, b;
    for (size_t i = 0; i < n; ++i) {
        if (!(h[i] > kDirectionCount)) continue;
        a.push_back(static_cast<double>(i));
        // Directions on both sides of the 0/pi seam lie close together but have distant bin
        // numbers. With 37 bins, filled bins 1 and 35 have variance 578 in a; in b bin 1 becomes
        // 38 and the variance drops to 4.5, which the minimum picks.
        b.push_back(static_cast<double>(i < n / 2 ? n + i : i));
    }
    return std::min(sampleVariance(a), sampleVariance(b)) > threshold;
}

YQ_ALGO_END
