/*
 * Writes laser points into a grid map by three update rules and builds lists of the cells on a
 * line between two cells. Each updater first checks the map's shape, turns the pose and points
 * into cell positions, and writes a cell only after inMap has accepted it. The two rules that draw
 * rays get an end cell from rayEnd and walk outward from the robot with LineCells, while stamp
 * raises the cells around a hit. The gridLine functions take their cells from forEachLineCell
 * instead and do not touch a map. The weight table probMat is the one piece of state kept between
 * calls.
 */
#include "algo/foundation/ray_tracing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <mutex>

YQ_ALGO_BEGIN

namespace {

// Used by gridLineCore to decide whether to reserve memory. It has to agree with the bound in
// refuseLongLine, which does the actual refusing.
constexpr int64_t kMaxLineCells = int64_t(1) << 22;
constexpr double kMaxMapCells = double(1 << 24);
// Cell offsets from the robot beyond this are pulled back along the ray, so that the line arithmetic
// below stays exact in 64 bits.
constexpr double kMaxRayCells = double(1 << 30);

std::once_flag g_prob_once;
double probMat[4][4];

// Rows and columns are absolute offsets from the hit, so one 4 x 4 quadrant serves the whole 7 x 7
// stamp. At a resolution of 0.05, table[0][1] is exp(-0.5), about 0.607, and table[3][3] is
// exp(-9), about 0.0001.
void fillWeights(double table[4][4], double resolution)
{
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) table[j][k] = gaussianWeight(std::hypot(j, k) * resolution);
}

bool consistent(GridMap const& map)
{
    // Storage larger than width x height is accepted, smaller is not. cellAt indexes without a
    // check, so the updaters rely on this test having passed.
    if (map.width < 0 || map.height < 0 || static_cast<int>(map.cells.size()) < map.height) return false;
    for (int r = 0; r < map.height; ++r)
        if (static_cast<int>(map.cells[static_cast<size_t>(r)].size()) < map.width) return false;
    return true;
}

inline bool inMap(GridMap const& map, int64_t c, int64_t r)
{
    // The comparison is done in 64 bits, so a cell far off the map is rejected before its index is
    // converted to size_t.
    return c >= 0 && c < map.width && r >= 0 && r < map.height;
}

inline double& cellAt(GridMap& map, int64_t c, int64_t r)
{
    return map.cells[static_cast<size_t>(r)][static_cast<size_t>(c)];
}

// A world coordinate in cells, relative to the map's origin.
inline double toCells(double v, double origin, double resolution) { return (v - origin) / resolution; }

// The cells of the digital line between two cells, by index in walking order from the first endpoint
// of gridLineCore, computed in closed form (the decision-variable walk puts the minor coordinate at
// floor((2 * dminor * i + dmajor) / (2 * dmajor)) steps after i major steps), so a ray can be walked
// from either end without storing it.
struct LineCells {
    bool xmajor = true;
    int64_t x0 = 0, y0 = 0;  // first endpoint of the walk
    // dmajor counts the steps along the longer axis and dminor those along the shorter one, both
    // never negative. sminor is the direction, 1 or -1, in which the shorter axis moves.
    int64_t dmajor = 0, dminor = 0, sminor = 1;
    bool startsAtFirst = true;  // the line's `start` is the walk's first endpoint

    // Orders the endpoints so that the major coordinate grows, and gives a diagonal tie to x, as
    // forEachLineCell does; a line therefore has the same cells in both directions. From (5, 2) to
    // (0, 0) the walk begins at (0, 0) with dmajor 5, dminor 2, sminor 1 and startsAtFirst false.
    LineCells(int64_t sx, int64_t sy, int64_t ex, int64_t ey)
    {
        int64_t const dx = std::llabs(ex - sx), dy = std::llabs(ey - sy);
        xmajor = dy <= dx;
        if (xmajor) {
            startsAtFirst = sx <= ex;
            dmajor = dx;
            dminor = dy;
        } else {
            startsAtFirst = sy <= ey;
            dmajor = dy;
            dminor = dx;
        }
        int64_t const fx = startsAtFirst ? sx : ex, fy = startsAtFirst ? sy : ey;
        int64_t const ox = startsAtFirst ? ex : sx, oy = startsAtFirst ? ey : sy;
        x0 = fx;
        y0 = fy;
        sminor = xmajor ? (oy >= fy ? 1 : -1) : (ox >= fx ? 1 : -1);
    }
    int64_t size() const { return dmajor + 1; }
    // Cell i counted from the line's `start`.
    void cell(int64_t i, int64_t& cx, int64_t& cy) const
    {
        int64_t const w = startsAtFirst ? i : dmajor - i;
        // For (0, 0) to (5, 2) this is (4w + 5) / 10, which gives y = 0, 0, 1, 1, 2, 2 for w = 0
        // to 5. A line of one cell has dmajor 0 and would divide by zero without the test.
        int64_t const minor = dmajor == 0 ? 0 : (2 * dminor * w + dmajor) / (2 * dmajor);
        if (xmajor) {
            cx = x0 + w;
            cy = y0 + sminor * minor;
        } else {
            cy = y0 + w;
            cx = x0 + sminor * minor;
        }
    }
};

// The end cell of a ray from (rx, ry) (cells) toward the continuous cell position (px, py), converted
// by `convert` (truncation or rounding); far ends are pulled back along the ray first.
template <typename Convert>
void rayEnd(int64_t rx, int64_t ry, double px, double py, Convert convert, int64_t& ex, int64_t& ey)
{
    double dx = px - static_cast<double>(rx), dy = py - static_cast<double>(ry);
    // The larger of the two extents is also the number of steps the walk will take. Scaling both
    // by the same factor keeps the direction: extents of 2^31 and 2^30 become 2^30 and 2^29.
    double const m = std::max(std::fabs(dx), std::fabs(dy));
    if (m > kMaxRayCells) {
        dx *= kMaxRayCells / m;
        dy *= kMaxRayCells / m;
        px = static_cast<double>(rx) + dx;
        py = static_cast<double>(ry) + dy;
    }
    ex = static_cast<int64_t>(convert(px));
    ey = static_cast<int64_t>(convert(py));
}

double truncCell(double v) { return std::trunc(v); }
double roundCell(double v) { return std::round(v); }

// Whether a continuous cell position converts to an in-range integer (not NaN, not beyond int64).
bool representable(double v) { return std::fabs(v) < 4.0e18; }

// Only ever raises a cell, so overlapping stamps keep the larger weight whatever the order of the
// points, and an unknown cell (-1) takes the weight directly. Cells beyond the map's edge are
// dropped one by one.
void stamp(GridMap& map, int64_t hc, int64_t hr, double const table[4][4])
{
    for (int j = -3; j <= 3; ++j)
        for (int k = -3; k <= 3; ++k) {
            int64_t const r = hr + j, c = hc + k;
            if (!inMap(map, c, r)) continue;
            double const v = table[std::abs(j)][std::abs(k)];
            double& cell = cellAt(map, c, r);
            if (cell < v) cell = v;
        }
}

}  // namespace

double gaussianWeight(double d) { return std::exp(-d * d / 0.005); }

void reportRefusedLine(point<int> const& start, point<int> const& end, int64_t cells) {
    std::cout << "Error [gridLine]: a line of " << cells << " cells from (" << start.x << ", " << start.y << ") to ("
              << end.x << ", " << end.y << ") is refused" << std::endl;
}

void gridLineCore(point<int> const& start, point<int> const& end, std::vector<point<int>>& line, GridVisitor visitor,
                  void* data)
{
    line.clear();
    // One coordinate is widened before the subtraction, since the difference of two ints can
    // overflow an int.
    int64_t const dx = std::llabs(static_cast<int64_t>(end.x) - start.x);
    int64_t const dy = std::llabs(static_cast<int64_t>(end.y) - start.y);
    // A line that is going to be refused must not reserve memory for its cells first.
    if (std::max(dx, dy) + 1 <= kMaxLineCells) line.reserve(static_cast<size_t>(std::max(dx, dy)));
    forEachLineCell(start, end, [&](int x, int y) {
        line.emplace_back(x, y);
        return visitor == nullptr || visitor(x, y, data) != 0;
    });
}

void gridLine(point<int> const& start, point<int> const& end, std::vector<point<int>>& line, GridVisitor visitor,
              void* data)
{
    gridLineCore(start, end, line, visitor, data);
    // The walk starts at the end with the smaller major coordinate, so a line from (5, 2) to (0,
    // 0) arrives with (0, 0) in front and is turned round. The visitor has already run by then and
    // saw the cells in walking order.
    if (!line.empty() && line.front() != start) std::reverse(line.begin(), line.end());
}

std::vector<point<int>> rayTrace(point<int> const& start, point<int> const& end, GridVisitor visitor, void* data)
{
    std::vector<point<int>> line;
    gridLine(start, end, line, visitor, data);
    return line;
}

void updateMapRaycast(GridMap& map, orientedpoint<double, double> const& pose, std::vector<point<double>> const& points)
{
    if (points.empty() || !consistent(map) || !(map.resolution > 0)) return;
    double const res = map.resolution;
    double const frx = truncCell(toCells(pose.x, map.origin.x, res));
    double const fry = truncCell(toCells(pose.y, map.origin.y, res));
    // Converting NaN or a value outside int64 to an integer is undefined, so the test has to come
    // before the casts.
    if (!representable(frx) || !representable(fry)) return;
    int64_t const rx = static_cast<int64_t>(frx), ry = static_cast<int64_t>(fry);
    // The walk starts at the robot and stops at the first cell outside the map.
    if (!inMap(map, rx, ry)) return;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (auto const& p : points) {
        double const h = std::hypot(p.x, p.y);
        // h divides in the next step. The negated comparison also catches NaN.
        if (!(h > 0) || !std::isfinite(h)) continue;
        // Stretches the point along its own direction: at 2 m, k is 1.1 and the ray ends at 2.2 m.
        double const k = (h + 0.2) / h;
        double const ex_w = pose.x + c * p.x * k - s * p.y * k;
        double const ey_w = pose.y + s * p.x * k + c * p.y * k;
        // The hit uses the unstretched point, so the weights peak at the measured position and
        // fall off again behind it.
        double const hit_x = pose.x + c * p.x - s * p.y;
        double const hit_y = pose.y + s * p.x + c * p.y;
        int64_t ex, ey;
        rayEnd(rx, ry, toCells(ex_w, map.origin.x, res), toCells(ey_w, map.origin.y, res), truncCell, ex, ey);
        LineCells const line(rx, ry, ex, ey);
        int64_t const n = line.size();
        for (int64_t i = 0; i < n; ++i) {
            int64_t cx, cy;
            line.cell(i, cx, cy);
            // The ray starts inside the map, and a straight line that has left a rectangle does
            // not come back, so the rest can be skipped. This also bounds the work for a very
            // distant point.
            if (!inMap(map, cx, cy)) break;
            double target = 0.0;
            // With 0.05 m cells the extension is about 4 cells, so the last 10 cover both sides of
            // the hit. On a ray of 10 cells or fewer, all of them get a Gaussian target.
            if (i >= n - 10) {
                // Truncation makes cell cx cover cx to cx + 1, so its centre lies half a cell
                // further on.
                double const wx = (static_cast<double>(cx) + 0.5) * res + map.origin.x;
                double const wy = (static_cast<double>(cy) + 0.5) * res + map.origin.y;
                target = gaussianWeight(std::hypot(wx - hit_x, wy - hit_y));
            }
            double& cell = cellAt(map, cx, cy);
            // A negative value means unknown and must not enter the average. A known 0.5 moves to
            // 0.475 for target 0 and to 0.525 for target 1.
            if (cell < 0)
                cell = target;
            else
                cell = cell + 0.05 * (target - cell);
        }
    }
}

void updateMapRayGaussian(GridMap& map, orientedpoint<double, double> const& pose,
                          std::vector<point<double>> const& points)
{
    if (points.empty() || !consistent(map) || !(map.resolution > 0)) return;
    double const res = map.resolution;
    double const frx = roundCell(toCells(pose.x, map.origin.x, res));
    double const fry = roundCell(toCells(pose.y, map.origin.y, res));
    if (!representable(frx) || !representable(fry)) return;
    int64_t const rx = static_cast<int64_t>(frx), ry = static_cast<int64_t>(fry);
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (auto const& p : points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        double const h = std::hypot(p.x, p.y);
        // A point within 0.2 m leaves no room for a ray but is still stamped below.
        if (h > 0.2) {
            // A point at 4 m gives 0.95, a ray of 3.8 m; one at 20 m gives 0.49, a ray of 9.8 m.
            // Both formulas give 0.98 at 10 m, so the length does not jump there.
            double const k = h > 10 ? 9.8 / h : (h - 0.2) / h;
            double const ex_w = pose.x + c * p.x * k - s * p.y * k;
            double const ey_w = pose.y + s * p.x * k + c * p.y * k;
            int64_t ex, ey;
            rayEnd(rx, ry, toCells(ex_w, map.origin.x, res), toCells(ey_w, map.origin.y, res), roundCell, ex, ey);
            LineCells const line(rx, ry, ex, ey);
            int64_t const n = line.size();
            for (int64_t i = 0; i < n; ++i) {
                int64_t cx, cy;
                line.cell(i, cx, cy);
                // The robot may stand outside the map here, so a ray can enter it later and the
                // walk has to go on.
                if (!inMap(map, cx, cy)) continue;
                double& cell = cellAt(map, cx, cy);
                cell = cell < 0 ? 0.0 : cell + 0.05 * (0 - cell);
            }
        }
        // Other threads arriving during the fill wait for it to finish, so stamp never reads a
        // half-written table.
        std::call_once(g_prob_once, [res] { fillWeights(probMat, res); });
        double const hx = roundCell(toCells(pose.x + c * p.x - s * p.y, map.origin.x, res));
        double const hy = roundCell(toCells(pose.y + s * p.x + c * p.y, map.origin.y, res));
        if (!representable(hx) || !representable(hy)) continue;
        int64_t const hc = static_cast<int64_t>(hx), hr = static_cast<int64_t>(hy);
        if (!inMap(map, hc, hr)) continue;
        // Stamping follows the lowering of the ray, so cells near the hit that the ray has just
        // reduced are raised again.
        stamp(map, hc, hr, probMat);
    }
}

void updateMapEndPoint(GridMap& map, orientedpoint<double, double> const& pose, std::vector<point<double>> const& points)
{
    if (points.empty() || !consistent(map) || !(map.resolution > 0)) return;
    double const res = map.resolution;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    double table[4][4];
    bool filled = false;
    for (auto const& p : points) {
        double const hx = truncCell(toCells(pose.x + c * p.x - s * p.y, map.origin.x, res));
        double const hy = truncCell(toCells(pose.y + s * p.x + c * p.y, map.origin.y, res));
        // This also drops points with NaN or infinite coordinates, which is why the loop has no
        // separate test for them.
        if (!representable(hx) || !representable(hy)) continue;
        int64_t const hc = static_cast<int64_t>(hx), hr = static_cast<int64_t>(hy);
        if (!inMap(map, hc, hr)) continue;
        // The table depends only on the map's resolution: computing it once per call gives the same
        // weights as computing it for every point.
        if (!filled) {
            fillWeights(table, res);
            filled = true;
        }
        stamp(map, hc, hr, table);
    }
}

void updateMap(GridMap& map, orientedpoint<double, double> const& pose, std::vector<point<double>> const& points,
               int type)
{
    switch (type) {
    case 0:
        updateMapEndPoint(map, pose, points);
        break;
    case 1:
        updateMapRaycast(map, pose, points);
        break;
    case 2:
        updateMapRayGaussian(map, pose, points);
        break;
    default:
        break;
    }
}

bool initMap(GridMap& map, orientedpoint<double, double> const& centre, double size, double resolution) {
    double const n = std::trunc(size / resolution);
    // A zero resolution has made n infinite or NaN by now, and either is refused here. The cell
    // count is compared as a double because the product could overflow an int; the limit allows
    // 4096 cells a side.
    if (!(size > 0) || !(resolution > 0) || !std::isfinite(n) || n * n > kMaxMapCells) {
        map.cells.clear();
        map.width = map.height = 0;
        return false;
    }
    // A size smaller than the resolution passes with n = 0 and gives an empty map that still
    // counts as success.
    int const cells = static_cast<int>(n);
    map.cells.assign(static_cast<size_t>(cells), std::vector<double>(static_cast<size_t>(cells), -1.0));
    map.width = map.height = cells;
    map.resolution = resolution;
    // The origin is taken from the requested size, not from the whole cells: size 1 at resolution
    // 0.3 gives 3 cells covering 0.9, starting 0.5 below the centre.
    map.origin = point<double>(centre.x - size / 2, centre.y - size / 2);
    return true;
}

YQ_ALGO_END
