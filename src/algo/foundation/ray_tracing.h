#pragma once
// Digital lines between grid cells, and the writing of laser scans into an algo::GridMap by three
// update rules (end point, ray cast, ray Gaussian), plus an empty square map around a pose.
//
// Cells are point<int> (x = column, y = row). A world point goes to its cell by truncation or rounding
// as each function states. Cells outside the map are never written.
//
// Bounds: a line longer than 4,194,304 cells is refused (message on standard output, empty line), and
// the map updates walk their rays cell by cell without storing them, so one far stray point never
// allocates more than the map itself. initMap refuses a non-positive size or resolution and maps of
// more than 16,777,216 cells.
//
// State and threading: the only state is the weight table of updateMapRayGaussian, filled once per
// process (safely, on whichever thread gets there first) from the resolution of the first map it
// stamps. A map is written by one caller at a time.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

// Called for each cell of a line as it is walked; a result of 0 stops the walk (the cell stays in the
// line). Visitor and data may be null.
using GridVisitor = int (*)(int x, int y, void* data);

// Prints the refusal of a line of `cells` cells between the two cells.
void reportRefusedLine(point<int> const& start, point<int> const& end, int64_t cells);

// Calls visit(x, y) for each cell of gridLineCore's line, in its walking order, storing nothing; a
// visit answering false ends the walk. A line gridLineCore refuses is refused here too (the same
// message, no visit) and false returned.
// True, with the refusal printed, for a line of more than 4,194,304 cells (dx, dy: its extents).
inline bool refuseLongLine(point<int> const& start, point<int> const& end, int64_t dx, int64_t dy) {
    if (std::max(dx, dy) + 1 <= (int64_t(1) << 22)) return false;
    reportRefusedLine(start, end, std::max(dx, dy) + 1);
    return true;
}

template <typename Visit>
bool forEachLineCell(point<int> const& start, point<int> const& end, Visit visit) {
    int64_t const dx = std::llabs(static_cast<int64_t>(end.x) - start.x);
    int64_t const dy = std::llabs(static_cast<int64_t>(end.y) - start.y);
    if (refuseLongLine(start, end, dx, dy)) return false;
    if (dy <= dx) {
        point<int> const& a = start.x <= end.x ? start : end;
        point<int> const& b = start.x <= end.x ? end : start;
        int64_t const sy = b.y >= a.y ? 1 : -1;
        int64_t y = a.y;
        int64_t d = 2 * dy - dx;
        for (int64_t x = a.x;; ++x) {
            if (!visit(static_cast<int>(x), static_cast<int>(y)) || x == b.x) return true;
            if (d < 0) {
                d += 2 * dy;
            } else {
                y += sy;
                d += 2 * (dy - dx);
            }
        }
    }
    point<int> const& a = start.y <= end.y ? start : end;
    point<int> const& b = start.y <= end.y ? end : start;
    int64_t const sx = b.x >= a.x ? 1 : -1;
    int64_t x = a.x;
    int64_t d = 2 * dx - dy;
    for (int64_t y = a.y;; ++y) {
        if (!visit(static_cast<int>(x), static_cast<int>(y)) || y == b.y) return true;
        if (d < 0) {
            d += 2 * dx;
        } else {
            x += sx;
            d += 2 * (dx - dy);
        }
    }
}

// forEachLineCell for a line whose two ends (so all of whose cells) lie in a grid stored as rows of
// cells (rows[y].data()[x]): op(cell) for each cell in the same walking order, holding a row's storage
// while the line stays on it (most cells of a line along x share a row with the one before). A line
// forEachLineCell refuses is refused as it refuses it, and false returned.
template <typename Row, typename Op>
bool forEachLineCellOfRows(point<int> const& start, point<int> const& end, Row* rows, Op op) {
    int64_t const dx = std::llabs(static_cast<int64_t>(end.x) - start.x);
    int64_t const dy = std::llabs(static_cast<int64_t>(end.y) - start.y);
    if (refuseLongLine(start, end, dx, dy)) return false;
    if (dy <= dx) {
        // The walk along x; `left` counts the cells after the current one.
        point<int> const& a = start.x <= end.x ? start : end;
        point<int> const& b = start.x <= end.x ? end : start;
        int64_t const sy = b.y >= a.y ? 1 : -1;
        int64_t const same_row = 2 * dy, next_row = 2 * (dy - dx);
        int64_t y = a.y;
        int64_t d = 2 * dy - dx;
        auto* p = rows[y].data() + a.x;
        for (int64_t left = dx;; --left) {
            op(*p);
            if (left == 0) return true;
            if (d < 0) {
                d += same_row;
                ++p;
            } else {
                y += sy;
                d += next_row;
                p = rows[y].data() + (b.x - left + 1);
            }
        }
    }
    // The walk along y: a row per cell.
    point<int> const& a = start.y <= end.y ? start : end;
    point<int> const& b = start.y <= end.y ? end : start;
    int64_t const sx = b.x >= a.x ? 1 : -1;
    int64_t const same_col = 2 * dx, next_col = 2 * (dx - dy);
    int64_t x = a.x;
    int64_t d = 2 * dx - dy;
    Row* r = rows + a.y;
    for (int64_t left = dy;; --left, ++r) {
        op(r->data()[x]);
        if (left == 0) return true;
        if (d < 0) {
            d += same_col;
        } else {
            x += sx;
            d += next_col;
        }
    }
}

// forEachLineCellOfRows with a shallow line (4 |dy| <= |dx|, at least about four cells to a row) handed
// over a row at a time: run(p, n) for the n cells p[0] .. p[n - 1] it walks on one row, rows in walking
// order; any other line gives cell(c) for each cell, in walking order. The same cells as
// forEachLineCellOfRows, each once, so an update that each cell takes on its own comes out the same;
// refused as it refuses (false). Steeper lines stay cell by cell: with a row or two per run, working
// out each run costs more than stepping its cells.
// A row's cells follow from the walk's decision variable without stepping it cell by cell: from d < 0
// the walk stays on the row for ceil(-d / 2dy) more steps (every step then adds 2dy), and a step from
// d >= 0 leaves the row.
template <typename Row, typename Run, typename Cell>
bool forEachLineRunOfRows(point<int> const& start, point<int> const& end, Row* rows, Run run, Cell cell) {
    int64_t const dx = std::llabs(static_cast<int64_t>(end.x) - start.x);
    int64_t const dy = std::llabs(static_cast<int64_t>(end.y) - start.y);
    if (4 * dy > dx) return forEachLineCellOfRows(start, end, rows, cell);
    if (refuseLongLine(start, end, dx, dy)) return false;
    point<int> const& a = start.x <= end.x ? start : end;
    point<int> const& b = start.x <= end.x ? end : start;
    int64_t const sy = b.y >= a.y ? 1 : -1;
    // The line holds at most 2^22 cells (refuseLongLine), so the terms below stay within 32 bits.
    uint32_t const same_row = static_cast<uint32_t>(2 * dy);
    int64_t const next_row = 2 * (dy - dx);
    int64_t y = a.y;
    int64_t x = a.x;
    int64_t d = 2 * dy - dx;
    for (int64_t left = dx;;) {  // `left`: the cells after the current one
        int64_t k = 0;           // further cells of this row
        if (d < 0) k = same_row == 0 ? left : (static_cast<uint32_t>(-d) + same_row - 1) / same_row;
        if (k >= left) {
            run(rows[y].data() + x, left + 1);
            return true;
        }
        run(rows[y].data() + x, k + 1);
        d += k * static_cast<int64_t>(same_row) + next_row;
        y += sy;
        x += k + 1;
        left -= k + 1;
    }
}

// The cells of the digital line between two cells in walking order: from the endpoint with the
// smaller major coordinate (x when |dy| <= |dx|, else y) to the other.
void gridLineCore(point<int> const& start, point<int> const& end, std::vector<point<int>>& line,
                  GridVisitor visitor = nullptr, void* data = nullptr);
// gridLineCore, then reversed when needed so that the line begins at start.
void gridLine(point<int> const& start, point<int> const& end, std::vector<point<int>>& line,
              GridVisitor visitor = nullptr, void* data = nullptr);
// A new line from gridLine.
std::vector<point<int>> rayTrace(point<int> const& start, point<int> const& end, GridVisitor visitor = nullptr,
                                 void* data = nullptr);

// One scan (points in the robot frame) taken at pose. Ray cast: cells along each ray (extended 0.2 m
// beyond the point) move 5 % toward 0, or toward the Gaussian weight of their distance to the hit for
// the ray's last 10 cells; unknown cells take the target at once; the walk stops at the map's edge.
// A point at distance 0 has no direction and is skipped.
void updateMapRaycast(GridMap& map, orientedpoint<double, double> const& pose, std::vector<point<double>> const& points);
// Ray Gaussian: cells along a ray ending 0.2 m short of the point (at most 9.8 m long) are lowered by
// 5 % (unknown ones become 0), then the 7 x 7 cells around the hit are raised to the weight table.
void updateMapRayGaussian(GridMap& map, orientedpoint<double, double> const& pose,
                          std::vector<point<double>> const& points);
// End point: only the 7 x 7 stamp around each hit (weights from this map's resolution); no rays.
void updateMapEndPoint(GridMap& map, orientedpoint<double, double> const& pose,
                       std::vector<point<double>> const& points);
// type 0 end point, 1 ray cast, 2 ray Gaussian; any other type changes nothing.
void updateMap(GridMap& map, orientedpoint<double, double> const& pose, std::vector<point<double>> const& points,
               int type);

// Replaces the map with trunc(size / resolution) squared unknown (-1) cells centred on centre's
// position; true. Refused (false, map left empty, nothing printed: the caller logs it) for a size or
// resolution that is not positive and finite, or more cells than the bound above.
bool initMap(GridMap& map, orientedpoint<double, double> const& centre, double size, double resolution);

// Gaussian weight of a distance in metres, standard deviation 0.05 m: exp(-d^2 / 0.005).
double gaussianWeight(double d);

YQ_ALGO_END
