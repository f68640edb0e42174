// Vision-line grids: camera lines of the map as a Gaussian likelihood field.
#include "loc/utils_loc_vision.h"

#include <array>
#include <cmath>
#include <iostream>
#include <map>
#include <mutex>

#include "loc/slam/ray_tracing.h"

namespace yqind_libs {

namespace {

using VisionKernel = std::array<std::array<double, 5>, 5>;

// K[i][j] = exp(-(sqrt(i^2 + j^2) x resolution)^2 / 0.0128), built once per resolution.
VisionKernel const& visionKernel(double resolution) {
    static std::mutex lock;
    static std::map<double, VisionKernel> kernels;  // entries never move or go: references stay valid
    // Held over both lookup and insertion, so two threads cannot change the table together.
    // Callers read the returned kernel after the lock is gone, which works because no entry is
    // modified once inserted.
    std::lock_guard<std::mutex> guard(lock);
    auto found = kernels.find(resolution);
    if (found != kernels.end()) return found->second;
    VisionKernel k{};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            // i and j are distances in cells. At resolution 0.05 a direct neighbour has d = 0.05
            // and gets exp(-0.0025 / 0.0128) = 0.823; the corner (4, 4) gets exp(-6.25) = 0.0019.
            double const d = std::sqrt(static_cast<double>(i * i + j * j)) * resolution;
            k[i][j] = std::exp(-(d * d) / 0.0128);
        }
    return kernels.emplace(resolution, k).first->second;
}

// Comparing with the first line is enough to find a second type; zero or one line agrees
// trivially.
bool visionColoursAgree(std::vector<VisionLine> const& lines) {
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].type != lines[0].type) {
            std::cout << "Map vision lines have different colors!" << std::endl;
            return false;
        }
    }
    return true;
}

// Calls raise(row, column, K) for every cell within four cells of the lines' walks.
template <typename Grid, typename Raise>
bool visionDraw(std::vector<VisionLine> const& lines, Grid& grid, Raise raise) {
    // Checked before any cell is touched, so a refusal leaves the grid as it was.
    if (!visionColoursAgree(lines)) return false;
    VisionKernel const& k = visionKernel(grid.resolution);
    for (auto const& l : lines) {
        // Must come before the conversion to cells, as a NaN or infinite coordinate has no cell.
        if (!(std::isfinite(l.x1) && std::isfinite(l.y1) && std::isfinite(l.x2) && std::isfinite(l.y2))) {
            std::cout << "WARN: vision line grid, a line with a non-finite end is left out." << std::endl;
            continue;
        }
        point<int> const a(nearestCell(l.x1, grid.originX, grid.resolution),
                           nearestCell(l.y1, grid.originY, grid.resolution));
        point<int> const b(nearestCell(l.x2, grid.originX, grid.resolution),
                           nearestCell(l.y2, grid.originY, grid.resolution));
        for (auto const& cell : rayTrace(a, b)) {
            for (int dr = -4; dr <= 4; ++dr)
                for (int dc = -4; dc <= 4; ++dc) {
                    // The walk may leave the grid; only the part of each 9 x 9 stamp inside it is
                    // raised.
                    long const r = static_cast<long>(cell.y) + dr, c = static_cast<long>(cell.x) + dc;
                    if (r < 0 || c < 0 || r >= grid.height || c >= grid.width) continue;
                    // A grid whose rows disagree with its size is read only where it has cells.
                    if (static_cast<size_t>(r) >= grid.cells.size() || static_cast<size_t>(c) >= grid.cells[r].size())
                        continue;
                    // The kernel is symmetric, so the index order does not matter. Overlapping
                    // stamps are settled by raise, which keeps the larger value.
                    raise(static_cast<int>(r), static_cast<int>(c), k[std::abs(dc)][std::abs(dr)]);
                }
        }
    }
    return true;
}

}  // namespace

bool computeVisionLineGridMap(std::vector<VisionLine> const& lines, GridMapProb& grid) {
    return visionDraw(lines, grid, [&grid](int r, int c, double value) {
        uint8_t& cell = grid.cells[r][c];
        // Rounding cannot lower a cell, since it is below value x 255 here. Byte 100 meeting 0.823
        // becomes 210.
        if (cell / 255.0 < value) cell = static_cast<uint8_t>(std::lround(value * 255.0));
    });
}

bool computeVisionLineGridMap(std::vector<VisionLine> const& lines, GridMap& grid) {
    return visionDraw(lines, grid, [&grid](int r, int c, double value) {
        double& cell = grid.cells[r][c];
        if (value > cell) cell = value;
    });
}

}  // namespace yqind_libs
