#pragma once
// The five rasters of the floor that the navigation library keeps: GridMap (one double per cell),
// GridMapCompact (one coded byte per cell), GridMapProb (probability in steps of 1/255), GridMapTrust
// (trust in percent) and GridMapFeasible (feasibility code). Plain values with no behaviour beyond
// construction; the layers that fill and read them own the rest.
//
// Shared geometry: `width` columns along x, `height` rows along y; column 0 and row 0 sit at
// (originX, originY); `resolution` is the cell edge in metres. Cells are addressed (row, column); the
// nested types keep one vector per row, the flat types keep rows one after the other
// (index = column + row * width). Note the field orders differ between the types; they are part of
// the record layouts and must stay as they are.
//
// No synchronisation: a grid is built and changed by one thread.

#include <cstdint>
#include <vector>

#include "nav/base/nav_types.h"

namespace yqind_libs {

// Grid of doubles. As an occupancy map: a negative value (written -1) is a cell never observed,
// 0..1 the likelihood of an obstacle; other producers store distances or black-and-white values.
struct GridMap {
    std::vector<std::vector<double>> cells;  // [row][column]
    double originX{0.0};
    double originY{0.0};
    int width{0};
    int height{0};
    double resolution{0.0};

    GridMap() = default;
    // A grid covering [minX, maxX] x [minY, maxY]: origin (minX, minY), width
    // round((maxX - minX) / resolution) + 1 and height likewise (halves away from zero), every cell
    // `value`. Above 1,000,000,000 cells it prints "[ERROR] GridMap build failed. Map size out of
    // memory. '<height>*<width>'" and still builds; the allocation failure, or the length error of a
    // negative size, propagates to the caller.
    GridMap(double maxX, double minX, double maxY, double minY, double resolution, double value);
};

// Grid of coded bytes: 0..252 a probability times 252, 253 the value 1.5, 254 the value 2.0, 255
// unknown (-1).
struct GridMapCompact {
    double originX{0.0};
    double originY{0.0};
    int height{0};
    int width{0};
    double resolution{0.0};
    std::vector<uint8_t> cells;  // height * width, row after row
};

// Probability grid: byte b stands for b / 255.
struct GridMapProb {
    double originX{0.0};
    double originY{0.0};
    int height{0};
    int width{0};
    double resolution{0.0};
    std::vector<std::vector<uint8_t>> cells;  // [row][column]
};

// Trust grid laid over a probability grid of the same geometry: byte b stands for b / 100.
struct GridMapTrust {
    double originX{0.0};
    double originY{0.0};
    int height{0};
    int width{0};
    double resolution{0.0};
    std::vector<std::vector<uint8_t>> cells;  // [row][column]
};

// Feasibility grid: a non-zero byte may be driven on, 0 may not.
struct GridMapFeasible {
    double originX{0.0};
    double originY{0.0};
    int width{0};
    int height{0};
    double resolution{0.0};
    std::vector<uint8_t> cells;  // width * height, row after row
};

// Bounding rectangle (xmin, xmax, ymin, ymax) of the list; (0, 0, 0, 0) for an empty list. Headings
// are ignored and integer cells are converted to double.
Range2D computeBoundary(std::vector<point<double>> const& points);
Range2D computeBoundary(std::vector<orientedpoint<double, double>> const& poses);
Range2D computeBoundary(std::vector<point<int>> const& cells);

}  // namespace yqind_libs
