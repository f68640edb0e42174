// Laser localization processor: shelf fitting (two parallel segments straightened in place).
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include <Eigen/SVD>

#include "loc/localize_handler_laser.h"

namespace yqind_libs {

void LocalizeProcessorLaser::shelf_calib(PointList& scan) {
    Laser2Line lines;
    // The limits are set before splitFitting runs, since that call does the splitting they are
    // meant for.
    lines.minPoints = 8;
    lines.splitDistance = 0.3;
    lines.maxGap = 0.5;
    lines.minLength = 0.2;
    lines.setLaserScan(scan);
    lines.splitFitting();
    std::vector<LaserSegment> segments;
    lines.getLaserSegs(segments);
    // More than three segments are not searched for a pair at all.
    if (segments.empty() || segments.size() > 3) return;
    double const parallel = 0.2588190451025165;  // sin 15 degrees
    for (size_t i = 0; i < segments.size(); ++i) {
        for (size_t j = i + 1; j < segments.size(); ++j) {
            // The sine ignores which way a segment runs: a difference of 178 degrees gives 0.035
            // and passes like 2 degrees, while 20 degrees gives 0.342 and is skipped.
            if (std::fabs(std::sin(segments[i].angle - segments[j].angle)) > parallel) continue;
            // Mean distance of the two ends of segment i from the line through the ends of segment
            // j: 0.8 and 1.0 give 0.9, which is accepted.
            double const d = (lines.pointLineDist(segments[i].start, segments[j].start, segments[j].end) +
                              lines.pointLineDist(segments[i].end, segments[j].start, segments[j].end)) /
                             2.0;
            if (d > 0.7 && d < 1.1) {
                fitShelves(scan, segments[i], segments[j]);
                return;
            }
        }
    }
}

// Moves the points of both segments onto two lines with one shared direction, each through its own
// segment's mean. The scan is written only after all results pass the check.
void LocalizeProcessorLaser::fitShelves(PointList& scan, LaserSegment& first, LaserSegment& second) {
    int const size = static_cast<int>(scan.size());
    // start and end are both inclusive indices, so end must be below the scan size, and a segment
    // holds end - start + 1 points.
    auto valid = [size](LaserSegment const& s) { return s.start >= 0 && s.end >= s.start && s.end < size; };
    if (!valid(first) || !valid(second)) {
        coutWarn("LOC", " shelf segments outside the scan; scan left unchanged");
        return;
    }
    auto block = [&scan](LaserSegment const& s) {
        Eigen::MatrixXf m(s.end - s.start + 1, 2);
        for (int i = s.start; i <= s.end; ++i) {
            m(i - s.start, 0) = static_cast<float>(scan[static_cast<size_t>(i)].x);
            m(i - s.start, 1) = static_cast<float>(scan[static_cast<size_t>(i)].y);
        }
        return m;
    };
    Eigen::MatrixXf const a_raw = block(first), b_raw = block(second);
    Eigen::RowVector2f const a_mean = a_raw.colwise().sum() / static_cast<float>(a_raw.rows());
    Eigen::RowVector2f const b_mean = b_raw.colwise().sum() / static_cast<float>(b_raw.rows());
    Eigen::MatrixXf m(a_raw.rows() + b_raw.rows(), 2);
    // Each segment is centred on its own mean; with one common mean the gap between the shelves
    // would pull on the fitted direction.
    m.topRows(a_raw.rows()) = a_raw.rowwise() - a_mean;
    m.bottomRows(b_raw.rows()) = b_raw.rowwise() - b_mean;
    // The rank-one part of the pooled centred points: each one projected onto the common direction.
    Eigen::JacobiSVD<Eigen::MatrixXf> svd(m, Eigen::ComputeThinU | Eigen::ComputeThinV);
    // Singular values come sorted in decreasing order, so index 0 is the direction along which the
    // pooled points spread most.
    Eigen::MatrixXf const r = svd.singularValues()(0) * svd.matrixU().col(0) * svd.matrixV().col(0).transpose();

    // Results are collected apart from the scan, so a failed check cannot leave it half changed.
    std::vector<point<double>> fitted(static_cast<size_t>(m.rows()));
    bool finite = true;
    float const big = std::numeric_limits<float>::max();
    for (Eigen::Index i = 0; i < m.rows(); ++i) {
        // Rows below a_raw.rows() belong to the first segment, the rest to the second; adding back
        // the matching mean keeps the shelves apart.
        Eigen::RowVector2f const& mean = i < a_raw.rows() ? a_mean : b_mean;
        float const x = mean(0) + r(i, 0), y = mean(1) + r(i, 1);
        finite = finite && std::isfinite(x) && std::isfinite(y) && std::fabs(x) <= big && std::fabs(y) <= big;
        fitted[static_cast<size_t>(i)] = point<double>(x, y);
    }
    if (!finite) {
        std::cout << a_raw << "___" << b_raw << "___" << std::endl << r << std::endl;
        coutWarn("LOC", " shelf fit is not a number; scan left unchanged");
        return;
    }
    // Rows map back by offset: with 10 points in the first segment, row 10 is the point at
    // second.start.
    for (Eigen::Index i = 0; i < a_raw.rows(); ++i) scan[static_cast<size_t>(first.start + i)] = fitted[size_t(i)];
    for (Eigen::Index j = 0; j < b_raw.rows(); ++j)
        scan[static_cast<size_t>(second.start + j)] = fitted[static_cast<size_t>(a_raw.rows() + j)];
}

}  // namespace yqind_libs
