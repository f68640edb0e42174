/*
 * Turns point lists into grids in two ways. Splatting and marking walk the points and touch only
 * the cells near each one, while the distance builders walk the cells and ask a k-d tree for the
 * nearest point. The double-valued probability grids are distance grids passed through
 * distMap2probMap, so their geometry comes from the distance step. Overloads without a range take
 * the points' boundary and forward to the ranged form. Nothing is kept between calls; each builder
 * makes its own tree and returns its grid by value.
 */
#include "nav/map_convert.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>

#include "loc/kdtree/kdtree.h"

namespace yqind_libs {

namespace {

// Cells of a nearest-point grid whose nearest point lies this far or farther stay 0.
constexpr double kCompactProbReach = 0.3;
// Distance given to inner tile cells when the tile has no points of its own.
constexpr double kTileNoPointDistance = 100000.0;
// Half the side of the splatting window, in cells.
constexpr int kSplatHalfWindow = 5;

// Gives 1 at d = 0 and falls with distance: d = sigma gives exp(-0.5), about 0.607, and d = 3
// sigma about 0.011. sigma is a divisor and must not be 0.
double gaussianOf(double d, double sigma) { return std::exp(-d * d / (2.0 * sigma * sigma)); }

// Distance from p to the searcher's nearest point: the single-precision squared distance of the tree.
double nearestDistance(PointSearcher const& searcher, point<double> const& p) {
    // No hit gives 0, the same value as a cell lying exactly on a point, so the builders test the
    // searcher's tree before they ask for distances.
    KDTreeResultVector const hit = searcher.KSearchIdx(p, 1);
    if (hit.empty()) return 0.0;
    return std::sqrt(static_cast<double>(hit.front().distance));
}

// The one line of a nearest-point grid asked over no points.
void reportNoMapPoints(char const* what) {
    std::cout << "WARN: " << what << ", points is empty, the grid is left without distances." << std::endl;
}

// The GridMap constructor has no return value, so a refused size is recognised by its zero width
// or height.
bool gridBuilt(GridMap const& grid) { return grid.width > 0 && grid.height > 0; }

}  // namespace

// The work grows with the number of points, not of cells. The window bounds the reach whatever
// sigma is: at 0.05 m per cell a point touches nothing more than 5 cells, or 0.25 m, from its own
// row or column.
GridMapCompact computeProbMapSimple(PointList const& points, Range2D const& range, double resolution, double sigma) {
    GridMapCompact grid;
    if (!buildGridMapCompact(grid, range, resolution)) return grid;
    for (auto const& p : points) {
        int const row0 = nearestCell(p.y, grid.originY, resolution);
        int const col0 = nearestCell(p.x, grid.originX, resolution);
        if (row0 == INT_MIN || col0 == INT_MIN) continue;  // not finite or far outside any grid
        // The index is widened before the half window is taken off or added, so that where long is
        // wider than int a cell number near the int limit cannot overflow.
        for (long i = static_cast<long>(row0) - kSplatHalfWindow; i <= static_cast<long>(row0) + kSplatHalfWindow;
             ++i) {
            // Clipping is done per cell rather than per point, so a point just outside the range
            // still counts: one at column -3 fills columns 0 to 2.
            if (i < 0 || i >= grid.height) continue;
            for (long j = static_cast<long>(col0) - kSplatHalfWindow; j <= static_cast<long>(col0) + kSplatHalfWindow;
                 ++j) {
                if (j < 0 || j >= grid.width) continue;
                // Measured from the point's true position, not from the centre of its cell, so two
                // points in one cell can give different values.
                double const d =
                    std::hypot(p.x - (grid.originX + j * resolution), p.y - (grid.originY + i * resolution));
                double const g = gaussianOf(d, sigma);
                uint8_t& cell = grid.cells[static_cast<size_t>(i) * grid.width + static_cast<size_t>(j)];
                // Keeps the maximum where windows overlap: a cell holding 0.5 (code 126) ignores a
                // later 0.4. The comparison is made on the decoded value because g is a
                // probability and the cell a code.
                if (g > decodeCompactCell(cell)) cell = encodeCompactCell(g);
            }
        }
    }
    return grid;
}

GridMapCompact computeProbMapSimple(PointList const& points, double resolution, double sigma) {
    return computeProbMapSimple(points, computeBoundary(points), resolution, sigma);
}

GridMapCompact computeProbMapCompact(PointList const& points, double resolution, double sigma) {
    GridMapCompact grid;
    if (!buildGridMapCompact(grid, computeBoundary(points), resolution)) return grid;
    // Built only after the grid was accepted, so a refused size does not pay for a tree.
    PointSearcher searcher(points);
    if (!searcher.tree) {
        reportNoMapPoints("computeProbMapCompact");
        return grid;
    }
    for (int i = 0; i < grid.height; ++i)
        for (int j = 0; j < grid.width; ++j) {
            point<double> const c(grid.originX + j * resolution, grid.originY + i * resolution);
            // The cut makes a step that depends on sigma: with sigma 0.1 the value at 0.3 m is
            // about 0.011, code 3, while with sigma 0.3 it is about 0.607, code 153.
            double const d = nearestDistance(searcher, c);
            if (d < kCompactProbReach)
                grid.cells[static_cast<size_t>(i) * grid.width + static_cast<size_t>(j)] =
                    encodeCompactCell(gaussianOf(d, sigma));
        }
    return grid;
}

GridMap computeBwMap(PointList const& points, double resolution) {
    Range2D const b = computeBoundary(points);
    GridMap grid(b.xmax, b.xmin, b.ymax, b.ymin, resolution, 0.0);
    if (points.empty() || !gridBuilt(grid)) return grid;
    for (auto const& p : points) {
        int const row = nearestCell(p.y, grid.originY, resolution);
        int const col = nearestCell(p.x, grid.originX, resolution);
        // cellInside takes the column first, whereas the cells are indexed row first.
        if (cellInside(col, row, grid.width, grid.height)) grid.cells[row][col] = 1.0;
    }
    return grid;
}

// The range need not enclose the points: a cell also measures to points lying outside it.
GridMap computeDistMap(PointList const& points, Range2D const& range, double resolution) {
    GridMap grid(range.xmax, range.xmin, range.ymax, range.ymin, resolution, 0.0);
    if (!gridBuilt(grid)) return grid;
    PointSearcher searcher(points);
    if (!searcher.tree) {
        reportNoMapPoints("computeDistMap");
        return grid;
    }
    for (int i = 0; i < grid.height; ++i)
        for (int j = 0; j < grid.width; ++j)
            grid.cells[i][j] =
                nearestDistance(searcher, point<double>(grid.originX + j * resolution, grid.originY + i * resolution));
    return grid;
}

GridMap computeDistMap(PointList const& points, double resolution) {
    return computeDistMap(points, computeBoundary(points), resolution);
}

GridMap computeDistMap(PointList const& points, PointList const& tilePoints, Range2D range, double resolution,
                       double sigma) {
    GridMap grid(range.xmax, range.xmin, range.ymax, range.ymin, resolution, 0.0);
    if (!gridBuilt(grid)) return grid;
    PointSearcher all(points);
    if (!all.tree) {
        reportNoMapPoints("computeDistMap");
        return grid;
    }
    // Stays without a tree when the tile has no points; the inner cells below test for that.
    PointSearcher tile;
    if (tilePoints.empty())
        std::cout << "computeDistMap"
                  << " SMALL KD TREE IS EMPTY " << std::endl;
    else
        tile.buildTree(tilePoints);
    // The band along the tile's edge where map points outside the tile matter: 8 sigma, in cells.
    double const band = 8.0 * sigma / resolution;
    // Held as double because band is usually fractional and is compared without rounding.
    double const rows = grid.height, cols = grid.width;
    for (int i = 0; i < grid.height; ++i)
        for (int j = 0; j < grid.width; ++j) {
            point<double> const c(grid.originX + j * resolution, grid.originY + i * resolution);
            // With sigma 0.1 and 0.05 m cells the band is 16 cells, so in a grid of 100 columns
            // the inner ones are 16 to 84. A side too short for two bands has no inner cells, and
            // the whole tile then uses all points.
            bool const inner = band <= i && i <= rows - band && band <= j && j <= cols - band;
            // Near the edge a point of the neighbouring tile may be the closest. Farther in, a
            // point beyond the edge is about 8 sigma away or more and could add at most about
            // exp(-32), so the smaller tree is enough when tilePoints holds the map points of the
            // range.
            if (!inner)
                grid.cells[i][j] = nearestDistance(all, c);
            else
                grid.cells[i][j] = tile.tree ? nearestDistance(tile, c) : kTileNoPointDistance;
        }
    return grid;
}

// Works on a copy of the cells and leaves distMap as it was. The stand-off distance of a tile
// without points, 100000, becomes 0 for any sigma of ordinary size.
GridMap distMap2probMap(GridMap const& distMap, double sigma) {
    GridMap prob;
    prob.originX = distMap.originX;
    prob.originY = distMap.originY;
    prob.width = distMap.width;
    prob.height = distMap.height;
    prob.resolution = distMap.resolution;
    prob.cells = distMap.cells;
    for (auto& row : prob.cells)
        for (double& v : row) v = gaussianOf(v, sigma);
    return prob;
}

GridMap computeProbMap(PointList const& points, double resolution, double sigma) {
    return distMap2probMap(computeDistMap(points, resolution), sigma);
}

GridMap computeProbMap(PointList const& points, Range2D const& range, double resolution, double sigma) {
    return distMap2probMap(computeDistMap(points, range, resolution), sigma);
}

std::vector<GridMap> computeProMapList(PointList const& points, std::vector<PointList> const& tilePoints,
                                       std::vector<Range2D> const& ranges, double resolution, double sigma) {
    std::vector<GridMap> out;
    size_t count = ranges.size();
    if (tilePoints.size() < count) {
        std::cout << "WARN: computeProMapList, " << ranges.size() << " ranges but " << tilePoints.size()
                  << " tile point lists; the ranges without points are left out." << std::endl;
        count = tilePoints.size();
    }
    out.reserve(count);
    // Entry k belongs to range k; a tile whose size is refused still takes its place as an empty
    // grid, which keeps the indexes aligned. Each call builds the tree over all points again, so
    // the cost grows with tiles times points.
    for (size_t k = 0; k < count; ++k)
        out.push_back(distMap2probMap(computeDistMap(points, tilePoints[k], ranges[k], resolution, sigma), sigma));
    return out;
}

}  // namespace yqind_libs
