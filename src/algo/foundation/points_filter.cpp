/*
 * Thins and cleans 2-D point lists, mostly by assigning points to square cells and keeping one
 * result per cell. The grid filters check the cell size, find a bounding box or take a range, and
 * refuse grids whose indices would be too large; those that return nodes then share one routine
 * that passes each new node to a callback. The averaging grid filter picks among three ways of
 * collecting cells by grid size and point count. The voxel filters key a hash table by a packed
 * cell index instead, and the isolation filter relies on a nearest-neighbour search. All working
 * tables are local to the call.
 */
#include "algo/foundation/points_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "algo/foundation/kdtree.h"
#include "algo/foundation/rounding.h"

YQ_ALGO_BEGIN

namespace {

// Above this many cells a bounding-box grid is replaced by a table of the occupied cells.
constexpr double kMaxDenseCells = 1 << 22;
// Cell indices beyond this cannot be told apart in double precision.
constexpr double kMaxCellIndex = 1e15;

bool finite(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

bool validStep(char const* name, double step)
{
    // The finiteness test also turns away NaN and infinity, so callers can divide by the step
    // afterwards.
    if (std::isfinite(step) && step > 0) return true;
    std::cout << "Error [" << name << "]: cell size must be positive, got " << step << std::endl;
    return false;
}

struct Box {
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    bool any = false;
};

template <typename P>
Box finiteBox(std::vector<P> const& points)
{
    Box b;
    size_t const n = points.size();
    size_t i = 0;
    while (i < n && !finite(points[i].x, points[i].y)) ++i;
    // Without a finite point the bounds stay 0. Callers then see a grid of one cell, skip each
    // point as not finite and return an empty list.
    if (i == n) return b;
    // The first finite point opens the box; the loop after it holds the bounds in locals (the box is
    // returned by value, so nothing else can see them meanwhile). The comparisons are std::min's and
    // std::max's: a bound moves only for a value strictly beyond it.
    double xmin = points[i].x, xmax = xmin, ymin = points[i].y, ymax = ymin;
    for (++i; i < n; ++i) {
        double const x = points[i].x, y = points[i].y;
        if (!finite(x, y)) continue;
        xmin = x < xmin ? x : xmin;
        xmax = xmax < x ? x : xmax;
        ymin = y < ymin ? y : ymin;
        ymax = ymax < y ? y : ymax;
    }
    b.xmin = xmin;
    b.xmax = xmax;
    b.ymin = ymin;
    b.ymax = ymax;
    b.any = true;
    return b;
}

bool boxFitsIndices(char const* name, double cols, double rows)
{
    // Written so that NaN or infinite counts fail as well. Passing counts fit in int64_t, and
    // callers multiply them as doubles, so the product cannot overflow before it is compared with
    // the dense limit.
    if (cols < kMaxCellIndex && rows < kMaxCellIndex) return true;
    std::cout << "Error [" << name << "]: the points span too many cells (" << cols << " x " << rows << ")" << std::endl;
    return false;
}

struct CellKeyHash {
    size_t operator()(std::pair<int64_t, int64_t> const& k) const
    {
        // The constant is too large for a signed 64-bit type, so it is unsigned and the product
        // wraps instead of overflowing. Keys that share a hash are still told apart by the
        // container's comparison of the full pair.
        return std::hash<int64_t>()(k.first * 0x9E3779B97F4A7C15LL ^ k.second);
    }
};

// Rounded grid nodes in order of first appearance, over a grid of cols x rows cells from (x0, y0);
// points whose cell lies outside the grid are dropped (an unbounded grid passes cols = rows = -1).
template <typename P, typename Emit>
void gridNodes(std::vector<P> const& points, double x0, double y0, double resolution, double cols, double rows,
               Emit emit)
{
    bool const bounded = cols >= 0;
    bool const dense = bounded && cols * rows <= kMaxDenseCells;
    // One bit per cell: an eighth of the memory to clear and to reach for a byte per cell.
    std::vector<uint64_t> flags(dense ? (static_cast<size_t>(cols * rows) + 63) / 64 : 0, 0);
    std::unordered_set<std::pair<int64_t, int64_t>, CellKeyHash> seen;
    for (auto const& p : points) {
        if (!finite(p.x, p.y)) continue;
        // The index is relative to (x0, y0) and may be negative for a point below a given range.
        // With x0 = 1 and resolution 0.5, x = 1.3 gives 0.6, which rounds to column 1, the node at
        // 1.5.
        double const fc = roundHalfAwayExact((p.x - x0) / resolution);
        double const fr = roundHalfAwayExact((p.y - y0) / resolution);
        // This test must come before the casts below, because converting a double outside the
        // int64_t range is undefined.
        if (bounded ? (fc < 0 || fc >= cols || fr < 0 || fr >= rows)
                    : (std::fabs(fc) > kMaxCellIndex || std::fabs(fr) > kMaxCellIndex))
            continue;
        int64_t const c = static_cast<int64_t>(fc), r = static_cast<int64_t>(fr);
        if (dense) {
            // Cells are numbered row by row, 64 to a word: cell 70 is bit 6 of word 1. The range
            // test above keeps the number inside the table.
            size_t const at = static_cast<size_t>(r * static_cast<int64_t>(cols) + c);
            uint64_t& word = flags[at >> 6];
            uint64_t const bit = uint64_t{1} << (at & 63);
            if (word & bit) continue;
            word |= bit;
        } else if (!seen.insert({r, c}).second) {
            continue;
        }
        // The callback gets the node's position, not the point's, and runs at most once per input
        // point. The point is passed along for data that the node itself lacks, such as its trust.
        emit(p, static_cast<double>(c) * resolution + x0, static_cast<double>(r) * resolution + y0);
    }
}

}  // namespace

uint64_t GetVoxelCellIndex(point<double> const& p, float size)
{
    auto index = [](double v) -> int64_t {
        double const r = std::round(v);
        // Clamping comes before the cast, which would be undefined for NaN or values beyond
        // int64_t. The negated comparison is what catches NaN.
        if (!(r > -4.6e18)) return INT64_MIN / 2;  // also NaN
        if (r > 4.6e18) return INT64_MAX / 2;
        return static_cast<int64_t>(r);
    };
    double const s = static_cast<double>(size);
    // Going through uint64_t makes negative indices, the shift and the sum wrap in a defined way.
    // Cells whose rows and columns each differ by less than 2^32 get different keys: column 1, row
    // -1 gives 2^32 - 1, while column 0, row -1 gives 2^64 - 1.
    uint64_t const column = static_cast<uint64_t>(index(p.x / s));
    uint64_t const row = static_cast<uint64_t>(index(p.y / s));
    return (column << 32) + row;
}

// All three branches below produce the same order, by row and then by column, and add up a cell's
// points in input order. A change to one must be carried to the others, or the result would depend
// on the size of the box.
PointList uniformDownsample(PointList const& points, double resolution)
{
    if (!validStep("uniformDownsample", resolution)) return {};
    if (points.size() <= 1) return points;
    Box const b = finiteBox(points);
    // The added 1 makes room for the point on the upper edge: a width of 1.0 at resolution 0.5
    // gives 3 columns, and that point has index 2.
    double const cols = std::trunc((b.xmax - b.xmin) / resolution + 1);
    double const rows = std::trunc((b.ymax - b.ymin) / resolution + 1);
    if (!boxFitsIndices("uniformDownsample", cols, rows)) return {};
    PointList out;
    out.reserve(points.size());
    struct Cell {
        double count = 0;
        point<double> sum{0, 0};
    };
    // Writes r and c only when it returns true, so callers must skip the point on false before
    // reading them.
    auto cellOf = [&](point<double> const& p, int64_t& r, int64_t& c) {
        if (!finite(p.x, p.y)) return false;
        double const fc = std::trunc((p.x - b.xmin) / resolution);
        double const fr = std::trunc((p.y - b.ymin) / resolution);
        if (fc < 0 || fc >= cols || fr < 0 || fr >= rows) return false;
        c = static_cast<int64_t>(fc);
        r = static_cast<int64_t>(fr);
        return true;
    };
    // For 1000 points this branch takes grids of more than 16000 cells, up to the dense limit;
    // smaller grids are cheaper to fill directly.
    if (cols * rows <= kMaxDenseCells && cols * rows > 16.0 * static_cast<double>(points.size())) {
        // A sparse box (a scan's points over metres): the points' cells sorted, not a zeroed grid of
        // every cell. The same cells in the same order, each averaged over its points in input order,
        // so the result is the dense grid's to the bit.
        size_t const w = static_cast<size_t>(cols);
        std::vector<std::pair<uint64_t, uint32_t>> keyed;
        keyed.reserve(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            int64_t r, c;
            if (!cellOf(points[i], r, c)) continue;
            keyed.emplace_back(static_cast<uint64_t>(r) * w + static_cast<uint64_t>(c), static_cast<uint32_t>(i));
        }
        // Pairs compare by cell number first and input index second. The second part keeps each
        // cell's points in input order, on which the rounding of the sum depends.
        std::sort(keyed.begin(), keyed.end());
        // The loop has no step of its own: the inner loop moves k past the current cell's run, by
        // at least one entry because the first always matches itself.
        for (size_t k = 0; k < keyed.size();) {
            Cell cell;
            size_t const first = k;
            for (; k < keyed.size() && keyed[k].first == keyed[first].first; ++k) {
                cell.count += 1;
                cell.sum = cell.sum + points[keyed[k].second];
            }
            out.push_back(cell.sum * (1.0 / cell.count));
        }
        return out;
    }
    if (cols * rows <= kMaxDenseCells) {
        size_t const w = static_cast<size_t>(cols);
        std::vector<Cell> grid(static_cast<size_t>(cols * rows));
        for (auto const& p : points) {
            int64_t r, c;
            if (!cellOf(p, r, c)) continue;
            Cell& cell = grid[static_cast<size_t>(r) * w + static_cast<size_t>(c)];
            cell.count += 1;
            cell.sum = cell.sum + p;
        }
        for (auto const& cell : grid)
            if (cell.count > 0) out.push_back(cell.sum * (1.0 / cell.count));
        return out;
    }
    // Beyond the dense limit only occupied cells are stored, so one distant point does not force a
    // huge allocation.
    std::unordered_map<std::pair<int64_t, int64_t>, Cell, CellKeyHash> cells;
    for (auto const& p : points) {
        int64_t r, c;
        if (!cellOf(p, r, c)) continue;
        Cell& cell = cells[{r, c}];
        cell.count += 1;
        cell.sum = cell.sum + p;
    }
    // A hash table has no useful order, so the cells are copied out and sorted by their (row,
    // column) key to match the other branches.
    std::vector<std::pair<std::pair<int64_t, int64_t>, Cell>> sorted(cells.begin(), cells.end());
    std::sort(sorted.begin(), sorted.end(), [](auto const& a, auto const& b2) { return a.first < b2.first; });
    for (auto const& kv : sorted) out.push_back(kv.second.sum * (1.0 / kv.second.count));
    return out;
}

PointList uniformDownsampleCompact(PointList const& points, double resolution)
{
    if (!validStep("uniformDownsampleCompact", resolution)) return {};
    if (points.size() <= 1) return points;
    Box const b = finiteBox(points);
    PointList out;
    // The negative counts select the unbounded mode, where repeated nodes are found through the
    // hash set whatever the size of the box.
    gridNodes(points, b.xmin, b.ymin, resolution, -1, -1,
              [&](point<double> const&, double x, double y) { out.emplace_back(x, y); });
    return out;
}

PointList uniformDownsampleSimple(PointList const& points, double resolution)
{
    if (!validStep("uniformDownsampleSimple", resolution)) return {};
    if (points.size() <= 1) return points;
    Box const b = finiteBox(points);
    // Rounded here, not truncated, to agree with the rounded indices in gridNodes: a width of 0.7
    // at resolution 0.5 gives 1.4, so 2 columns, and the farthest point falls in column 1.
    double const cols = std::round((b.xmax - b.xmin) / resolution) + 1;
    double const rows = std::round((b.ymax - b.ymin) / resolution) + 1;
    if (!boxFitsIndices("uniformDownsampleSimple", cols, rows)) return {};
    // Room for every point, written in place and cut to the nodes kept (a call to grow the list per
    // kept node cost more than the node itself).
    PointList out(points.size());
    point<double>* const nodes = out.data();
    size_t kept = 0;
    // Writing through the raw pointer stays in bounds because the list has one slot per input
    // point and a point yields at most one node.
    gridNodes(points, b.xmin, b.ymin, resolution, cols, rows,
              [&](point<double> const&, double x, double y) { nodes[kept++] = point<double>(x, y); });
    out.resize(kept);
    return out;
}

namespace {

bool rangeGrid(char const* name, Range2D const& range, double resolution, double& cols, double& rows)
{
    // The negated form also refuses NaN bounds. Equal bounds are accepted and give a single column
    // or row.
    if (!(range.xmin <= range.xmax && range.ymin <= range.ymax)) {
        std::cout << "Error [" << name << "]: invalid range " << range.xmin << " " << range.xmax << " " << range.ymin
                  << " " << range.ymax << std::endl;
        return false;
    }
    cols = std::round((range.xmax - range.xmin) / resolution) + 1;
    rows = std::round((range.ymax - range.ymin) / resolution) + 1;
    return boxFitsIndices(name, cols, rows);
}

}  // namespace

PointList uniformDownsampleSimple(PointList const& points, Range2D range, double resolution)
{
    if (!validStep("uniformDownsampleSimple", resolution)) return {};
    // A single point is returned as it is, neither moved to a node nor tested against the range.
    if (points.size() <= 1) return points;
    double cols = 0, rows = 0;
    if (!rangeGrid("uniformDownsampleSimple", range, resolution, cols, rows)) return {};
    PointList out;
    out.reserve(points.size());
    // Nodes are anchored at the range's corner, so lists filtered with the same range and
    // resolution share node positions. Rounding lets points slightly outside in: with xmin = 0 and
    // resolution 1, x = -0.4 goes to column 0, while -0.6 is dropped.
    gridNodes(points, range.xmin, range.ymin, resolution, cols, rows,
              [&](point<double> const&, double x, double y) { out.emplace_back(x, y); });
    return out;
}

std::vector<PointTrust> uniformDownsampleSimple(std::vector<PointTrust> const& points, Range2D range,
                                                double resolution)
{
    if (!validStep("uniformDownsampleSimple", resolution)) return {};
    if (points.size() <= 1) return points;
    double cols = 0, rows = 0;
    if (!rangeGrid("uniformDownsampleSimple", range, resolution, cols, rows)) return {};
    std::vector<PointTrust> out;
    out.reserve(points.size());
    gridNodes(points, range.xmin, range.ymin, resolution, cols, rows,
              [&](PointTrust const& p, double x, double y) { out.emplace_back(x, y, p.trust); });
    return out;
}

// Nothing is drawn at random: the choice depends only on position in the list.
PointList randomDownsample(PointList const& points, int step)
{
    if (step < 1) {
        std::cout << "Error [randomDownsample]: step must be at least 1, got " << step << std::endl;
        return {};
    }
    PointList out;
    // Step 3 over 10 points reserves 10 / 3 + 1 = 4 places, for indices 0, 3, 6 and 9. The check
    // above rules out a division by zero.
    out.reserve(points.size() / static_cast<size_t>(step) + 1);
    for (size_t i = 0; i < points.size(); i += static_cast<size_t>(step)) out.push_back(points[i]);
    return out;
}

PointList rangeFilter(PointList const& points, double maxRange, double minRange)
{
    PointList out;
    out.reserve(points.size());
    for (auto const& p : points) {
        double const r = std::hypot(p.x, p.y);
        // Points with a NaN or infinite distance fail one of the comparisons and are dropped. With
        // minRange 0 a point exactly at the origin is dropped too.
        if (minRange < r && r < maxRange) out.push_back(p);
    }
    return out;
}

PointList VoxelFilterRandomized(PointList const& points, float size)
{
    if (!validStep("VoxelFilterRandomized", size)) return {};
    if (points.empty()) return {};
    struct Choice {
        int count;
        size_t chosen;
    };
    std::unordered_map<uint64_t, Choice> cells;
    // The generator is local with a fixed seed, so calls do not influence one another.
    std::minstd_rand0 generator(1);
    for (size_t i = 0; i < points.size(); ++i) {
        auto [it, inserted] = cells.try_emplace(GetVoxelCellIndex(points[i], size), Choice{1, i});
        if (inserted) continue;
        int const c = ++it->second.count;
        // Reservoir sampling: the c-th point of a cell replaces the choice with probability 1/c,
        // so all are equally likely without storing the cell's points. With three points, the
        // second is kept with 1/2 * 2/3 = 1/3, as is the third.
        if (std::uniform_int_distribution<int>(1, c)(generator) == c) it->second.chosen = i;
    }
    // Marking the chosen indices and walking the input again gives input order, independent of how
    // the hash table iterates.
    std::vector<bool> marked(points.size(), false);
    for (auto const& kv : cells) marked[kv.second.chosen] = true;
    PointList out;
    out.reserve(cells.size());
    for (size_t i = 0; i < points.size(); ++i)
        if (marked[i]) out.push_back(points[i]);
    return out;
}

PointList VoxelFilterUniform(PointList const& points, float size)
{
    if (!validStep("VoxelFilterUniform", size)) return {};
    struct Cell {
        double count = 0;
        point<double> sum{0, 0};
    };
    std::unordered_map<uint64_t, Cell> cells;
    for (auto const& p : points) {
        Cell& c = cells[GetVoxelCellIndex(p, size)];
        c.count += 1;
        c.sum = c.sum + p;
    }
    PointList out;
    out.reserve(cells.size());
    // An entry exists only once a point has been added to it, so the count is at least 1.
    for (auto const& kv : cells) out.emplace_back(kv.second.sum.x / kv.second.count, kv.second.sum.y / kv.second.count);
    return out;
}

PointList isolatedPointsReject(PointList const& points, double distance)
{
    if (points.size() <= 1) return {};
    Point2DSearcher<point<double>> searcher;
    searcher.buildTree(points);
    PointList out;
    out.reserve(points.size());
    KDTreeResultVector results;
    for (auto const& p : points) {
        // Two results are requested because the point's own stored copy, at distance 0, is
        // normally one of them.
        searcher.nearest(p, 2, results);
        // All points coincide: no second stored point, so no neighbour.
        if (results.size() < 2) continue;
        bool keep = true;
        for (auto const& r : results) {
            // Result indices refer to the searcher's stored list, which can be shorter than the
            // input when points coincide, so they must not be used on `points`.
            auto const& q = searcher.points[static_cast<size_t>(r.index)];
            // The test is strict and also applies to the point's own copy, so a distance of 0 or
            // less rejects everything. With 0.5, a neighbour at 0.4 keeps the point and one at
            // exactly 0.5 does not.
            if (!(std::hypot(q.x - p.x, q.y - p.y) < distance)) keep = false;
        }
        if (keep) out.push_back(p);
    }
    return out;
}

YQ_ALGO_END
