// The studio's travel map: loading, blocking and the obstacle edge around a point.
#include "algo/navigation/pathplan/travel_map.h"

#include <cmath>

// Holds one grid by value and edits it in place, so a pointer to it stays valid across loading and
// blocking. Cells are stored row by row, and a cell's index is row × width + column. Loading
// checks that the cell count fits the size, which the unchecked indexing in the other methods
// relies on.
YQ_ALGO_BEGIN

namespace {

// Cell value with the ring outside the grid read as blocked.
bool travelCellFree(GridMapFeasible const& g, int col, int row) {
    if (!g.inMap(row, col)) {
        return false;
    }
    return g.cells[static_cast<size_t>(row) * static_cast<size_t>(g.width) + static_cast<size_t>(col)] != 0;
}

}  // namespace

bool TravelMap::loadFeasibleMap(GridMapFeasible const& grid) {
    // Cleared before the checks, so a refused grid also removes the previous one. The argument
    // must therefore not be this map's own grid.
    grid_ = GridMapFeasible();
    if (grid.width < 1 || grid.height < 1 || !(grid.resolution > 0.0) || !std::isfinite(grid.resolution) ||
        grid.cells.size() != static_cast<size_t>(grid.width) * static_cast<size_t>(grid.height)) {
        return false;
    }
    grid_ = grid;
    return true;
}

bool TravelMap::blockPoint(point<double> const& p) {
    if (grid_.resolution <= 0.0) {
        return false;
    }
    double const c = (p.x - grid_.origin.x) / grid_.resolution;
    double const r = (p.y - grid_.origin.y) / grid_.resolution;
    // Truncation toward zero maps everything between -1 and 0 to index 0, so the lower bound is
    // -1, exclusive: -0.4 blocks column 0, -1.0 is refused. NaN fails the comparisons and is
    // refused too.
    if (!(c > -1.0 && c < grid_.width && r > -1.0 && r < grid_.height)) {
        return false;
    }
    int const col = static_cast<int>(c);
    int const row = static_cast<int>(r);
    grid_.cells[static_cast<size_t>(row) * static_cast<size_t>(grid_.width) + static_cast<size_t>(col)] = 0;
    return true;
}

int TravelMap::blockBox(double xmin, double xmax, double ymin, double ymax) {
    int count = 0;
    for (int row = 0; row < grid_.height; ++row) {
        double const y = grid_.origin.y + (row + 0.5) * grid_.resolution;
        if (y < ymin || y > ymax) {
            continue;
        }
        for (int col = 0; col < grid_.width; ++col) {
            double const x = grid_.origin.x + (col + 0.5) * grid_.resolution;
            if (x >= xmin && x <= xmax) {
                grid_.cells[static_cast<size_t>(row) * static_cast<size_t>(grid_.width) + static_cast<size_t>(col)] = 0;
                // Cells that were already blocked are counted as well, so the result is the number
                // of cells covered, not of cells changed.
                ++count;
            }
        }
    }
    return count;
}

std::vector<point<double>> TravelMap::getFakeObstacles(point<double> const& centre, double radius) const {
    std::vector<point<double>> out;
    if (grid_.width < 1 || grid_.height < 1 || !(radius >= 0.0) || !std::isfinite(centre.x) ||
        !std::isfinite(centre.y)) {
        return out;
    }
    double const res = grid_.resolution;
    // Only the cells whose corner can lie within the radius are visited, the outside ring included.
    double const r = std::isfinite(radius) ? radius : 1e12;
    // Compares as double before converting, because a huge value, such as one from an infinite
    // radius, would not fit an int.
    auto clampIndex = [](double v, int lo, int hi) {
        return v < lo ? lo : (v > hi ? hi : static_cast<int>(std::floor(v)));
    };
    // The extra cell on each side absorbs rounding. With origin 0, resolution 0.5, centre 2.0 and
    // radius 1.0, the corners within reach are columns 2 to 6 and the scan covers 1 to 7, if the
    // grid is wide enough.
    int const c0 = clampIndex((centre.x - r - grid_.origin.x) / res - 1.0, -1, grid_.width);
    int const c1 = clampIndex((centre.x + r - grid_.origin.x) / res + 1.0, -1, grid_.width);
    int const r0 = clampIndex((centre.y - r - grid_.origin.y) / res - 1.0, -1, grid_.height);
    int const r1 = clampIndex((centre.y + r - grid_.origin.y) / res + 1.0, -1, grid_.height);
    for (int row = r0; row <= r1; ++row) {
        for (int col = c0; col <= c1; ++col) {
            if (travelCellFree(grid_, col, row)) {
                continue;
            }
            bool touches = false;
            for (int dr = -1; dr <= 1 && !touches; ++dr) {
                for (int dc = -1; dc <= 1 && !touches; ++dc) {
                    touches = (dr != 0 || dc != 0) && travelCellFree(grid_, col + dc, row + dr);
                }
            }
            // A blocked cell with no free neighbour is inside an obstacle and is left out.
            if (!touches) {
                continue;
            }
            point<double> const p(grid_.origin.x + col * res, grid_.origin.y + row * res);
            // The scanned range is a square, so the distance is tested again for each corner.
            if (std::hypot(p.x - centre.x, p.y - centre.y) <= r) {
                out.push_back(p);
            }
        }
    }
    return out;
}

YQ_ALGO_END
