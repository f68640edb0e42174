#include "loc/grid_map.h"

#include <cmath>
#include <cstdint>
#include <iostream>

namespace yqind_libs {

namespace {

constexpr long long kMaxCells = 1000000000LL;

template <typename List>
Range2D boundaryOf(List const& list) {
    Range2D r;
    if (list.empty()) return r;
    r.xmin = r.xmax = static_cast<double>(list.front().x);
    r.ymin = r.ymax = static_cast<double>(list.front().y);
    for (auto const& p : list) {
        double const x = static_cast<double>(p.x), y = static_cast<double>(p.y);
        if (x < r.xmin) r.xmin = x;
        if (x > r.xmax) r.xmax = x;
        if (y < r.ymin) r.ymin = y;
        if (y > r.ymax) r.ymax = y;
    }
    return r;
}

}  // namespace

GridMap::GridMap(double maxX, double minX, double maxY, double minY, double resolution_, double value)
    : originX(minX), originY(minY), resolution(resolution_) {
    width = static_cast<int>(std::lround((maxX - minX) / resolution_)) + 1;
    height = static_cast<int>(std::lround((maxY - minY) / resolution_)) + 1;
    if (static_cast<long long>(width) * static_cast<long long>(height) > kMaxCells) {
        std::cout << "[ERROR] GridMap build failed. Map size out of memory. '" << height << "*" << width << "'"
                  << std::endl;
    }
    // A negative size converts to a huge count, which the container refuses with its length error.
    cells.assign(static_cast<size_t>(height), std::vector<double>(static_cast<size_t>(width), value));
}

Range2D computeBoundary(std::vector<point<double>> const& points) { return boundaryOf(points); }
Range2D computeBoundary(std::vector<orientedpoint<double, double>> const& poses) { return boundaryOf(poses); }
Range2D computeBoundary(std::vector<point<int>> const& cells) { return boundaryOf(cells); }

}  // namespace yqind_libs
