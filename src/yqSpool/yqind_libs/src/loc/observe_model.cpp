// Observation likelihoods over GridMap and the line match score.
#include "loc/observe_model.h"

#include <algorithm>
#include <cmath>

namespace yqind_libs {

namespace {

// Least score of a pose that passes the entry guards of the grid functions. A plain 0 therefore
// marks a refused pose or scan, while a pose on the grid with no support still gets this floor.
// The line scores below do not use it and can be 0.
constexpr double kObserveFloor = 1e-5;

// The cell of a world point by the truncating rule; false off the grid.
template <typename Grid>
bool observeCell(Grid const& g, double wx, double wy, int& column, int& row) {
    // Both indices are written even when the test fails, so a caller may index the grid with them
    // only after a true result.
    column = truncatedCell(wx, g.originX, g.resolution);
    row = truncatedCell(wy, g.originY, g.resolution);
    return cellInside(column, row, g.width, g.height);
}

bool observePoseOnGrid(GridMap const& map, OrientedPoint const& pose) {
    int c = 0, r = 0;
    return observeCell(map, pose.x, pose.y, c, r);
}

// What one scan point adds: the positive cell value (times the trust when a trust grid is given), or 0.
struct ObservePlacer {
    // Borrows both grids, so it must not outlive them. The cosine and sine are taken once per pose
    // in the constructor, which spares every scan point the trigonometry.
    GridMap const& map;
    GridMap const* trust;
    double x, y, c, s;

    ObservePlacer(GridMap const& m, GridMap const* t, OrientedPoint const& pose)
        : map(m), trust(t), x(pose.x), y(pose.y), c(std::cos(pose.theta)), s(std::sin(pose.theta)) {}

    double value(point<double> const& p) const {
        double const wx = x + c * p.x - s * p.y, wy = y + s * p.x + c * p.y;
        int column = 0, row = 0;
        if (!observeCell(map, wx, wy, column, row)) return 0.0;
        double const v = map.cells[row][column];
        // Written as a negation so that a NaN cell is refused together with zero and negative
        // ones.
        if (!(v > 0.0)) return 0.0;
        if (trust == nullptr) return v;
        // The trust cell is looked up from the world point again, not reused from the map's column
        // and row, because the two grids may differ in origin and resolution.
        int tc = 0, tr = 0;
        // A trust grid smaller than the map has no trust outside it.
        if (!observeCell(*trust, wx, wy, tc, tr)) return 0.0;
        return v * trust->cells[tr][tc];
    }
};

double observeMean(GridMap const& map, GridMap const* trust, PointList const& scan, OrientedPoint const& pose) {
    if (scan.empty() || !observePoseOnGrid(map, pose)) return 0.0;
    ObservePlacer const placer(map, trust, pose);
    double sum = 0.0;
    for (auto const& p : scan) sum += placer.value(p);
    // The divisor is the whole scan, not the points that hit: values 0.8 and 0.4 plus two points
    // off the grid give 1.2 / 4 = 0.3.
    return std::max(sum / static_cast<double>(scan.size()), kObserveFloor);
}

double observeHeuristic(GridMap const& map, GridMap const* trust, PointList const& scan, OrientedPoint const& pose) {
    // At least two points keep h at 1 or more, so neither half's mean divides by zero.
    if (scan.size() < 2 || !observePoseOnGrid(map, pose)) return 0.0;
    ObservePlacer const placer(map, trust, pose);
    // The halves follow the order of the scan, so reordering the points can change the score. With
    // five points valued 1, 1, 0, 0, 0 the halves hold two and three: m1 = 1, m2 = 0, the mean is
    // 0.4 and r = 0.3 + 0.28 = 0.58.
    size_t const n = scan.size(), h = n / 2;
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < h; ++i) s1 += placer.value(scan[i]);
    for (size_t i = h; i < n; ++i) s2 += placer.value(scan[i]);
    double const m1 = s1 / static_cast<double>(h), m2 = s2 / static_cast<double>(n - h);
    double const r = 0.3 * std::max(m1, m2) + 0.7 * (s1 + s2) / static_cast<double>(n);
    return std::max(r, kObserveFloor);
}

double observeLength(point<double> const& a, point<double> const& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Orders points by x, then by y. For points on one straight line this is their order along it,
// vertical lines included, which is what lineMatchScore needs to intersect two stretches.
bool observeLexLess(point<double> const& a, point<double> const& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); }

}  // namespace

double computeLikelihood(GridMap const& map, PointList const& scan, OrientedPoint const& pose) {
    return observeMean(map, nullptr, scan, pose);
}

double computeLikelihoodHeuristic(GridMap const& map, PointList const& scan, OrientedPoint const& pose) {
    return observeHeuristic(map, nullptr, scan, pose);
}

double computeLikelihoodW(GridMap const& map, GridMap const& trust, PointList const& scan, OrientedPoint const& pose) {
    return observeMean(map, &trust, scan, pose);
}

double computeLikelihoodHeuristicW(GridMap const& map, GridMap const& trust, PointList const& scan,
                                   OrientedPoint const& pose) {
    return observeHeuristic(map, &trust, scan, pose);
}

double computeInlierRatio(GridMap const& map, PointList const& scan, OrientedPoint const& pose, double threshold) {
    if (scan.empty() || !observePoseOnGrid(map, pose)) return 0.0;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    size_t inliers = 0;
    for (auto const& p : scan) {
        int column = 0, row = 0;
        // The bounds test must come first, as it guards the cell access. The raw cell value is
        // compared, so a threshold of 0 or less also counts empty cells.
        if (observeCell(map, pose.x + c * p.x - s * p.y, pose.y + s * p.x + c * p.y, column, row) &&
            map.cells[row][column] >= threshold)
            ++inliers;
    }
    return std::max(static_cast<double>(inliers) / static_cast<double>(scan.size()), kObserveFloor);
}

std::vector<double> computeLikelihood(GridMap const& map, PointList const& scan,
                                      std::vector<OrientedPoint> const& poses, int mode) {
    std::vector<double> out(poses.size(), 0.0);
    // An unknown mode still returns one entry per pose, so the result stays parallel to the poses.
    if (mode != 0 && mode != 1) return out;
    for (size_t i = 0; i < poses.size(); ++i)
        out[i] = mode == 0 ? computeLikelihood(map, scan, poses[i]) : computeLikelihoodHeuristic(map, scan, poses[i]);
    return out;
}

std::vector<double> computeLikelihoodW(GridMap const& map, GridMap const& trust, PointList const& scan,
                                       std::vector<OrientedPoint> const& poses, int mode) {
    std::vector<double> out(poses.size(), 0.0);
    if (mode != 0 && mode != 1) return out;
    for (size_t i = 0; i < poses.size(); ++i)
        out[i] = mode == 0 ? computeLikelihoodW(map, trust, scan, poses[i])
                           : computeLikelihoodHeuristicW(map, trust, scan, poses[i]);
    return out;
}

std::vector<double> computeInlierRatio(GridMap const& map, PointList const& scan,
                                       std::vector<OrientedPoint> const& poses, double threshold) {
    std::vector<double> out(poses.size(), 0.0);
    for (size_t i = 0; i < poses.size(); ++i) out[i] = computeInlierRatio(map, scan, poses[i], threshold);
    return out;
}

// Not symmetric: b is projected onto a's line, and the overlap is measured against b's projected
// length, so swapping the arguments can change the score.
double lineMatchScore(Line const& a, Line const& b) {
    double const angle_a = std::atan2(a.p2.y - a.p1.y, a.p2.x - a.p1.x);
    double const angle_b = std::atan2(b.p2.y - b.p1.y, b.p2.x - b.p1.x);
    double c = angleDiff(angle_a, angle_b);
    // A difference of 175 degrees, for example, folds to 5.
    if (c > M_PI / 2) c = M_PI - c;  // the sense of travel along a line does not matter
    if (!(c <= deg2rad(10))) return 0.0;
    point<double> const p0 = projectivePoint2Line(a, b.p1), p1 = projectivePoint2Line(a, b.p2);
    double const d = (observeLength(p0, b.p1) + observeLength(p1, b.p2)) / 2;
    if (!(d <= 0.5)) return 0.0;
    // Falls smoothly from 1 at 0.06 m: d = 0.16 gives 0.2 / 0.4 = 0.5.
    double const r = d < 0.06 ? 1.0 : 0.2 / (2 * (d - 0.06) + 0.2);
    // The first 3 degrees are free: at 7 degrees the excess is 4 / 10, so f = 0.4 / 0.8 = 0.5.
    double const f = 0.4 / ((std::max(c, deg2rad(3)) - deg2rad(3)) / deg2rad(10) + 0.4);
    point<double> const a_lo = observeLexLess(a.p2, a.p1) ? a.p2 : a.p1;
    point<double> const a_hi = observeLexLess(a.p2, a.p1) ? a.p1 : a.p2;
    point<double> const p_lo = observeLexLess(p1, p0) ? p1 : p0;
    point<double> const p_hi = observeLexLess(p1, p0) ? p0 : p1;
    // The shared stretch runs from the later of the two low ends to the earlier of the two high
    // ends. If a spans x = 0 to 4 and the projection 3 to 5, it is 3 to 4; for disjoint stretches
    // start is not before end and the overlap is 0.
    point<double> const start = observeLexLess(a_lo, p_lo) ? p_lo : a_lo;
    point<double> const end = observeLexLess(a_hi, p_hi) ? a_hi : p_hi;
    double const overlap = observeLexLess(start, end) ? observeLength(start, end) : 0.0;
    double const t = observeLength(p0, p1);
    // A line of no length (or one that projects to a point) overlaps nothing.
    if (!(t > 0.0)) return 0.0;
    // An overlap of 1 m on a projection of 2 m gives 0.5 / 0.9, about 0.56. A short b wholly
    // inside a keeps the full score, while a b reaching far past a loses.
    double const k = overlap / t > 0.9 ? 1.0 : (overlap / t) / 0.9;
    return (0.5 * f + 0.5 * r) * k;
}

double computeLikelihoodLine(LineList const& map_lines, LineList const& observed, OrientedPoint const& pose) {
    if (observed.empty() || map_lines.empty()) return 0.0;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    auto place = [&](point<double> const& p) {
        return point<double>(pose.x + c * p.x - s * p.y, pose.y + s * p.x + c * p.y);
    };
    double weighted = 0.0, total = 0.0;
    for (auto const& l : observed) {
        Line const placed(place(l.p1), place(l.p2));
        double best = 0.0;
        // Each observed line picks its best map line independently, so several may pick the same
        // one.
        for (auto const& m : map_lines) best = std::max(best, lineMatchScore(m, placed));
        // The 1 keeps total positive even when every observed line has zero length. A 2 m line
        // scoring 0.9 and a 4 m line scoring 0 give 2 x 0.9 / (2 + 3) = 0.36.
        double const w = 1.0 + 0.5 * observeLength(l.p1, l.p2);
        weighted += w * best;
        total += w;
    }
    return weighted / total;
}

}  // namespace yqind_libs
