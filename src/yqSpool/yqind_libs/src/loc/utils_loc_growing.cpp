// The growing-laser likelihood: occlusion-aware scan score plus growth of the scan's straight pieces.
#include "loc/utils_loc_growing.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "loc/slam/laser2line.h"
#include "loc/slam/ray_tracing.h"

namespace yqind_libs {

namespace {

constexpr double kGrowBearingCell = 0.0017453292519943;  // 0.1 degree
constexpr int kGrowFirstCells = 3600;
constexpr float kGrowNoReturn = 100000.0f;
constexpr int kGrowTries = 5;
constexpr float kGrowMinGain = 0.2f;

struct GrowGrids {
    GridMapProb const& prob;
    GridMapTrust const& trust;
    point<int> pose_cell;
    double x, y, c, s;

    point<int> cellOf(point<double> const& p) const {
        double const wx = x + c * p.x - s * p.y, wy = y + s * p.x + c * p.y;
        return point<int>(nearestCell(wx, prob.originX, prob.resolution),
                          nearestCell(wy, prob.originY, prob.resolution));
    }
    bool inside(point<int> const& cell) const { return cellInside(cell.x, cell.y, prob.width, prob.height); }
    // The trust byte of a cell, or -1 where the trust grid has none.
    int trustByte(point<int> const& cell) const {
        if (cell.y < 0 || cell.x < 0 || static_cast<size_t>(cell.y) >= trust.cells.size() ||
            static_cast<size_t>(cell.x) >= trust.cells[cell.y].size())
            return -1;
        return trust.cells[cell.y][cell.x];
    }
    // Probability x trust of an inside cell, 0 when either is 0 or the trust is unknown.
    float gain(point<int> const& cell) const {
        int const t = trustByte(cell);
        float const p = static_cast<float>(prob.cells[cell.y][cell.x] / 255.0);
        if (t <= 0 || p <= 0.0f) return 0.0f;
        return p * static_cast<float>(t / 100.0);
    }
    // Walking from the cell before `cell` back to the pose cell: a cell of trust below 100 per cent marks
    // the walk, a fully trusted cell after a mark hides `cell`; cells at exactly 50 per cent and cells
    // without trust are passed over.
    bool hidden(point<int> const& cell) const {
        std::vector<point<int>> const walk = rayTrace(pose_cell, cell);
        bool marked = false;
        for (long i = static_cast<long>(walk.size()) - 2; i >= 0; --i) {
            int const t = trustByte(walk[i]);
            if (t < 0 || t == 50) continue;
            if (t < 100) {
                marked = true;
            } else if (marked) {
                return true;
            }
        }
        return false;
    }
};

// Ranges by bearing at the scan's own finest angular step, over its span [smallest, largest].
struct GrowRangeImage {
    double smallest{M_PI};
    double largest{-M_PI};
    double step{0.0};
    std::vector<float> ranges;

    bool build(PointList const& scan) {
        std::vector<char> filled(kGrowFirstCells, 0);
        bool any = false;
        for (auto const& p : scan) {
            if (!(std::isfinite(p.x) && std::isfinite(p.y))) continue;
            double const a = std::atan2(p.y, p.x);
            smallest = std::min(smallest, a);
            largest = std::max(largest, a);
            long const cell = static_cast<long>(std::trunc((a + M_PI) / kGrowBearingCell));
            filled[std::clamp<long>(cell, 0, kGrowFirstCells - 1)] = 1;  // a bearing of pi stays inside
            any = true;
        }
        if (!any) return false;
        // The smallest gap between neighbouring bearings, in 0.1 degree cells (at least one cell).
        int cells = 100, previous = -1;
        for (int i = 0; i < kGrowFirstCells; ++i) {
            if (!filled[i]) continue;
            if (previous >= 0) cells = std::min(cells, i - previous);
            previous = i;
        }
        step = std::max(cells, 1) * kGrowBearingCell;
        long const n = static_cast<long>(std::trunc((largest - smallest) / step));
        // n + 2 cells: the largest bearing's nearest sample is n or n + 1.
        ranges.assign(static_cast<size_t>(n) + 2, kGrowNoReturn);
        for (auto const& p : scan) {
            if (!(std::isfinite(p.x) && std::isfinite(p.y))) continue;
            ranges[index(std::atan2(p.y, p.x))] = static_cast<float>(std::hypot(p.x, p.y));
        }
        return true;
    }
    // The nearest bearing sample: bearings a whole number of steps apart, as the scan's and the growth's
    // are, must not fall one cell short by rounding.
    size_t index(double bearing) const {
        long const cell = static_cast<long>(std::floor((bearing - smallest) / step + 0.5));
        return static_cast<size_t>(std::clamp<long>(cell, 0, static_cast<long>(ranges.size()) - 1));
    }
    bool seen(double bearing) const { return bearing >= smallest && bearing <= largest; }
};

}  // namespace

double computeLikelihoodWithGrowingLaser(std::shared_ptr<Logger> /*logger*/, GridMapProb const& prob,
                                         GridMapTrust const& trust, PointList const& scan, OrientedPoint const& pose) {
    if (scan.empty() || !(std::isfinite(pose.x) && std::isfinite(pose.y) && std::isfinite(pose.theta))) return 0.0;
    GrowGrids const g{prob,
                      trust,
                      point<int>(nearestCell(pose.x, prob.originX, prob.resolution),
                                 nearestCell(pose.y, prob.originY, prob.resolution)),
                      pose.x,
                      pose.y,
                      std::cos(pose.theta),
                      std::sin(pose.theta)};

    float score = 0.0f;
    PointList inliers;
    for (auto const& p : scan) {
        if (!(std::isfinite(p.x) && std::isfinite(p.y))) continue;
        point<int> const cell = g.cellOf(p);
        if (!g.inside(cell)) continue;
        float w = g.gain(cell);
        if (w <= 0.0f) continue;
        if (g.hidden(cell)) w = 0.0f;
        if (w > 1e-5f) inliers.push_back(p);
        score += w;
    }

    Laser2Line pieces;
    pieces.minPoints = 3;
    pieces.splitDistance = 0.05;
    pieces.maxGap = 0.2;
    pieces.minLength = 0.15;
    pieces.setLaserScan(inliers);
    pieces.splitFitting();
    std::vector<LaserSegment> segments;
    pieces.getLaserSegs(segments);

    GrowRangeImage image;
    if (segments.empty() || !image.build(scan)) return score;

    float growth = 0.0f;
    for (auto const& seg : segments) {
        double const dx = seg.x2 - seg.x1, dy = seg.y2 - seg.y1, len = std::hypot(dx, dy);
        if (!(len > 0.0)) continue;
        // Normal form nx x + ny y = rho of the piece's line: a virtual point's range on a bearing works
        // for lines of every direction, vertical ones included.
        double const nx = -dy / len, ny = dx / len, rho = nx * seg.x1 + ny * seg.y1;
        point<double> const ends[2] = {point<double>(seg.x1, seg.y1), point<double>(seg.x2, seg.y2)};
        for (int e = 0; e < 2; ++e) {
            double const bearing = std::atan2(ends[e].y, ends[e].x);
            double const other = std::atan2(ends[1 - e].y, ends[1 - e].x);
            double const outward = normalize(bearing - other) >= 0.0 ? 1.0 : -1.0;
            for (int k = 1; k <= kGrowTries; ++k) {
                double const theta = bearing + outward * k * image.step;
                if (!image.seen(theta)) break;
                double const den = nx * std::cos(theta) + ny * std::sin(theta);
                if (std::fabs(den) < 1e-9) break;
                double const q = rho / den;
                if (!(q > 0.0)) break;
                // A return at or before the line on this bearing: the piece does not continue in sight.
                if (image.ranges[image.index(theta)] <= q) break;
                point<int> const cell = g.cellOf(point<double>(q * std::cos(theta), q * std::sin(theta)));
                if (!g.inside(cell)) break;
                float u = g.gain(cell);
                if (u <= 0.0f) break;
                if (g.hidden(cell)) u = 0.0f;
                if (u < kGrowMinGain) break;
                growth += u;
            }
        }
    }
    return static_cast<double>(score + growth);
}

}  // namespace yqind_libs
