#pragma once
// Occupancy grids for tests: rendered from a testkit::World or built from a real log, written as the
// grid pair the foundation's map readers read (".pgm" + ".yaml") or as a PNG picture, and converted
// into the foundation's grid types of either build.
//
// Geometry as in the foundation: `origin` is the map position of cell (row 0, column 0), columns run
// along +x, rows along +y (row 0 is the lowest y), a point falls into column
// round((x - origin x) / resolution) and row round((y - origin y) / resolution).

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/sim_world.h"

namespace testkit {

struct OccupancyGrid {
    double origin_x{0.0};
    double origin_y{0.0};
    double resolution{0.05};
    int width{0};
    int height{0};
    // cells[row][col]: 255 occupied, 0 free or unknown.
    std::vector<std::vector<uint8_t>> cells;

    bool inside(int row, int col) const { return row >= 0 && row < height && col >= 0 && col < width; }
    int col(double x) const { return static_cast<int>(std::lround((x - origin_x) / resolution)); }
    int row(double y) const { return static_cast<int>(std::lround((y - origin_y) / resolution)); }
    bool occupied(double x, double y) const {
        int const r = row(y), c = col(x);
        return inside(r, c) && cells[r][c] != 0;
    }
    int occupiedCount() const;
};

// Every surface of the world drawn into a grid of the given resolution, with `margin` metres of free
// border around the world's bounds.
OccupancyGrid renderOccupancy(World const& world, double resolution = 0.05, double margin = 1.0);

// Centres of the occupied cells (the map points a localization matches against).
std::vector<Vec2> mapPoints(OccupancyGrid const& grid);

// Writes folder/name.pgm (binary PGM, 0 occupied, 255 free; top image row = highest y) and
// folder/name.yaml in the mapper's layout ("%YAML:1.0 ", image, resolution, origin [x, y, 0], negate,
// thresholds, main_normal 0, height, width). False when a file cannot be written.
bool writeGridPair(OccupancyGrid const& grid, std::string const& folder, std::string const& name);

// The grid as a PNG picture (occupied black on white, top row = highest y). False on failure.
bool writePng(OccupancyGrid const& grid, std::string const& path);

// Fills a foundation GridMapProb (either build) from the grid: geometry copied; with `likelihood` the
// cells are the Gaussian likelihood field of the map points (GridMapProb::computeProbMap), otherwise
// the occupancy bytes as they are.
template <typename GridMapProbT>
GridMapProbT toGridMapProb(OccupancyGrid const& grid, bool likelihood = true) {
    GridMapProbT m;
    m.origin.x = grid.origin_x;
    m.origin.y = grid.origin_y;
    m.resolution = grid.resolution;
    if (likelihood) {
        m.resize(grid.height, grid.width, 0.0);
        m.computeProbMap(mapPoints(grid));
    } else {
        m.width = grid.width;
        m.height = grid.height;
        m.cells = grid.cells;
    }
    return m;
}

// A trust grid of the same geometry, every cell `trust` (100 = full trust).
template <typename GridMapTrustT>
GridMapTrustT toGridMapTrust(OccupancyGrid const& grid, uint8_t trust = 100) {
    GridMapTrustT m;
    m.origin.x = grid.origin_x;
    m.origin.y = grid.origin_y;
    m.resolution = grid.resolution;
    m.width = grid.width;
    m.height = grid.height;
    m.cells.assign(grid.height, std::vector<uint8_t>(grid.width, trust));
    return m;
}

}  // namespace testkit
