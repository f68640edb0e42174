/*
 * Scores and filters scans on a probability grid, with the pose given as an OrientedPoint or a
 * RobotPose, and converts between poses and SE2 transforms. Each scan function rotates and shifts
 * the points by the pose, asks for the nearest cell and reads its byte only once the cell is known
 * to be on the grid. computeProbMap writes the bytes that the scores and filters later read. The
 * trust grid is read at the column and row found on the probability grid, so the two must have the
 * same origin and resolution.
 */
#include "loc/utils_loc_prob.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace yqind_libs {

namespace {

// Cell of a world point on the probability grid by the nearest-cell rule; false off the grid.
bool probCellOf(GridMapProb const& map, double wx, double wy, int& col, int& row) {
    // col and row are written even when the result is false, so they are usable only after a true
    // result. Callers then index map.cells directly, which requires height rows of width bytes
    // each.
    col = nearestCell(wx, map.originX, map.resolution);
    row = nearestCell(wy, map.originY, map.resolution);
    return cellInside(col, row, map.width, map.height);
}

// Does no bounds check: call it only with a cell that probCellOf accepted.
float probAt(GridMapProb const& map, int col, int row) { return map.cells[row][col] / 255.0f; }

float trustAt(GridMapTrust const& trust, int col, int row) {
    // The cell was checked against the probability grid, whose size may differ, so it is checked
    // again here; outside, the trust is 0.
    if (!cellInside(col, row, trust.width, trust.height)) return 0.0f;
    return trust.cells[row][col] / 100.0f;
}

bool poseCellInside(GridMapProb const& map, OrientedPoint const& pose) {
    int col = 0, row = 0;
    return probCellOf(map, pose.x, pose.y, col, row);
}

// The heuristic over per-point values: `value` gives the point's contribution (0 when none).
template <typename Value>
double heuristicLikelihood(GridMapProb const& map, PointList const& scan, OrientedPoint const& pose, Value value) {
    if (!poseCellInside(map, pose) || scan.size() < 2) return 1e-5;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    size_t const n = scan.size(), half = n / 2;
    double sums[2] = {0.0, 0.0};
    for (size_t i = 0; i < n; ++i) {
        double const wx = pose.x + c * scan[i].x - s * scan[i].y;
        double const wy = pose.y + s * scan[i].x + c * scan[i].y;
        int col = 0, row = 0;
        // A point off the grid adds nothing, yet it stays in n and in its half, so a scan hanging
        // over the edge scores lower.
        if (!probCellOf(map, wx, wy, col, row)) continue;
        sums[i < half ? 0 : 1] += value(col, row);
    }
    double const mean_first = sums[0] / static_cast<double>(half);
    double const mean_second = sums[1] / static_cast<double>(n - half);
    double const mean_all = (sums[0] + sums[1]) / static_cast<double>(n);
    // Three points worth 0.9, 0.3 and 0.6 split into one and two: the halves average 0.9 and 0.45,
    // the whole 0.6, and the result is 0.42 + 0.27 = 0.69.
    double const result = 0.7 * mean_all + 0.3 * std::max(mean_first, mean_second);
    // The finiteness test is needed beside the comparison, because a value that is not a number
    // compares false with 1e-5 and would otherwise be returned.
    return result < 1e-5 || !std::isfinite(result) ? 1e-5 : result;
}

// Angle into [-pi, pi) as the frame helpers of the vision-map builder fold it.
double foldAngleSe2(double a) {
    double const pi = 3.141592653589793, two_pi = 6.283185307179586;
    // An angle already in range comes back unchanged, without the rounding that the steps below
    // could add.
    if (a >= -pi && a < pi) return a;
    // First folds into one turn from 0, then moves the upper half down: 4 stays 4 and becomes
    // -2.283, while -4 becomes 2.283 at once. The upper end pi maps to -pi.
    a -= two_pi * std::floor(a / two_pi);
    if (a >= pi) a -= two_pi;
    if (a < -pi) a += two_pi;
    return a;
}

}  // namespace

void GridMapProb::computeProbMap(PointList const& points) {
    if (resolution <= 0.0 || cells.empty()) return;
    // Held as rounded bytes, so stamping compares integers. At a resolution of 0.1 the direct
    // neighbour gets exp(-0.5) * 255, byte 155, while the far corner rounds to 0 and leaves its
    // cell alone.
    uint8_t kernel[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double const d = std::sqrt(double(i * i + j * j)) * resolution;
            double const k = std::exp(-(d * d) / 0.020000000000000004);
            kernel[i][j] = static_cast<uint8_t>(std::lround(k * 255.0));
        }
    for (auto const& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        int const c = nearestCell(p.x, originX, resolution);
        int const r = nearestCell(p.y, originY, resolution);
        // Tested before the offsets are added, since a sum with the marker would no longer be
        // recognised.
        if (c == INT_MIN || r == INT_MIN) continue;
        for (int dr = -3; dr <= 3; ++dr)
            for (int dc = -3; dc <= 3; ++dc) {
                long const rr = long(r) + dr, cc = long(c) + dc;
                if (rr < 0 || cc < 0 || rr >= height || cc >= width) continue;
                uint8_t const k = kernel[std::abs(dr)][std::abs(dc)];
                uint8_t& cell = cells[rr][cc];
                // Keeps the maximum, so overlapping points do not add up and their order does not
                // matter. Existing bytes are not cleared first.
                if (cell < k) cell = k;
            }
    }
}

double computeLikelihoodHeuristic(GridMapProb const& map, PointList const& scan, OrientedPoint const& pose) {
    return heuristicLikelihood(map, scan, pose, [&](int col, int row) -> double { return probAt(map, col, row); });
}

double computeLikelihoodHeuristicW(GridMapProb const& map, GridMapTrust const& trust, PointList const& scan,
                                   OrientedPoint const& pose) {
    return heuristicLikelihood(map, scan, pose, [&](int col, int row) -> double {
        float const p = probAt(map, col, row), t = trustAt(trust, col, row);
        // Either factor at 0 makes the point worth nothing. The product is taken in double from
        // two single-precision factors.
        return p > 0.0f && t > 0.0f ? double(p) * double(t) : 0.0;
    });
}

double computeInlierRatio(GridMapProb const& map, PointList const& scan, OrientedPoint const& pose, double threshold) {
    if (!poseCellInside(map, pose) || scan.empty()) return 0.0;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    size_t count = 0;
    for (auto const& p : scan) {
        int col = 0, row = 0;
        if (!probCellOf(map, pose.x + c * p.x - s * p.y, pose.y + s * p.x + c * p.y, col, row)) continue;
        // With a threshold of 0.5, byte 127 fails (0.498) and 128 passes (0.502). A threshold of 0
        // or less counts every point that lands on the grid, even on a 0 cell.
        if (map.cells[row][col] / 255.0 >= threshold) ++count;
    }
    double const ratio = double(count) / double(scan.size());
    return ratio < 1e-5 ? 1e-5 : ratio;
}

std::vector<double> computeInlierRatio(GridMapProb const& map, PointList const& scan,
                                       std::vector<OrientedPoint> const& poses, double threshold) {
    std::vector<double> out;
    out.reserve(poses.size());
    for (auto const& pose : poses) out.push_back(computeInlierRatio(map, scan, pose, threshold));
    return out;
}

bool needComputeWeightSegs(OrientedPoint const& pose, PointList const& scan, GridMapProb const& prob,
                           GridMapTrust const& trust) {
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (size_t i = 0; i < scan.size(); i += 3) {
        double const wx = pose.x + c * scan[i].x - s * scan[i].y;
        double const wy = pose.y + s * scan[i].x + c * scan[i].y;
        int const col = nearestCell(wx, prob.originX, prob.resolution);
        int const row = nearestCell(wy, prob.originY, prob.resolution);
        if (col == INT_MIN || row == INT_MIN) continue;
        // Probes six offsets per axis, from -8 to 7, and skips the point's own cell, as 0 is not
        // among them.
        for (int dc = -8; dc <= 8; dc += 3)
            for (int dr = -8; dr <= 8; dr += 3) {
                long const cc = long(col) + dc, rr = long(row) + dr;
                // The signed range test has to precede the indexing below, because offsets near
                // the edge give negative numbers.
                if (cc < 0 || rr < 0 || cc >= prob.width || rr >= prob.height) continue;
                if (prob.cells[rr][cc] > 0 && trustAt(trust, int(cc), int(rr)) > 0.0f) return true;
            }
    }
    return false;
}

PointList laserFilterFront(PointList const& scan, OrientedPoint const& pose, GridMapProb const& map, bool rectangle,
                           double width, double depth) {
    PointList out;
    out.reserve(scan.size());
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (auto const& p : scan) {
        bool inside = false;
        if (rectangle) {
            inside = std::fabs(p.y) <= width / 2 && p.x > 0 && p.x <= depth;
        } else {
            float const u = std::fabs(float(0.707 * p.y - 0.707 * p.x));
            float const v = std::fabs(float(0.707 * p.x + 0.707 * p.y));
            inside = u <= width / 2 && v <= depth;
        }
        // Points outside the zone are kept whatever the map holds; only those inside have to land
        // on a cell above 0.
        if (!inside) {
            out.push_back(p);
            continue;
        }
        int col = 0, row = 0;
        if (probCellOf(map, pose.x + c * p.x - s * p.y, pose.y + s * p.x + c * p.y, col, row) &&
            map.cells[row][col] > 0)
            out.push_back(p);
    }
    return out;
}

SE2 SE2::inverse() const {
    // The inverse rotates by -angle and shifts by the negated, rotated translation. An angle of pi
    // / 2 with translation (1, 2) gives -pi / 2 and (-2, 1). Folding matters at the edge: -pi
    // negates to pi, which is out of range and returns to -pi.
    double const a = foldAngleSe2(-angle);
    double const c = std::cos(a), s = std::sin(a);
    return SE2(a, -(c * translation[0] - s * translation[1]), -(s * translation[0] + c * translation[1]));
}

// SE2 takes the angle first, RobotPose takes it last.
SE2 toSE2(RobotPose const& pose) { return SE2(pose.theta, pose.x, pose.y); }

RobotPose toRobotPose(SE2 const& transform) {
    return RobotPose(transform.translation[0], transform.translation[1], transform.angle);
}

// Works the other way round from laserFilterFront: points landing on a cell above 0 are removed,
// and points on empty cells or off the grid stay, in input order.
PointList laserFilterByMap(PointList const& scan, RobotPose const& pose, GridMapProb const& map) {
    PointList out;
    out.reserve(scan.size());
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (auto const& p : scan) {
        int col = 0, row = 0;
        bool const on = probCellOf(map, p.x * c - p.y * s + pose.x, p.x * s + p.y * c + pose.y, col, row);
        // `on` is tested first because col and row may not be valid indices when it is false.
        if (!on || map.cells[row][col] == 0) out.push_back(p);
    }
    return out;
}

}  // namespace yqind_libs
