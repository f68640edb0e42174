/*
 * Sizes and allocates the floor grids, converts coordinates and cell values, and finds the bounds
 * of point lists. Both builders compute their sides as doubles and pass them through one size
 * check before converting to int or allocating, so a refused size yields an empty grid and a
 * console line. The byte budget behind that check is the only state kept between calls.
 */
#include "loc/grid_map.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>

namespace yqind_libs {

namespace {

constexpr double kMaxGridCells = 1000000000.0;

// A function-local static is initialised on first use, so a grid built during another unit's
// static initialisation already sees the default budget.
std::atomic<double>& gridBudget() {
    static std::atomic<double> budget{kDefaultGridByteBudget};
    return budget;
}

// round((max - min) / resolution) + 1 in double, so that a huge or non-finite size can be told apart
// before it is converted to int32.
double sideOf(double max, double min, double resolution) { return std::round((max - min) / resolution) + 1.0; }

// One side as the message prints it: the int32 count when it is one, else the double as it stands.
void printSide(std::ostream& out, double side) {
    // Converting a double outside the int range is undefined behaviour, so the range is tested
    // before the cast.
    if (std::isfinite(side) && side >= INT_MIN && side <= INT_MAX)
        out << static_cast<int>(side);
    else
        out << side;
}

}  // namespace

// NaN also fails the comparison and restores the default.
void setGridByteBudget(double bytes) { gridBudget().store(bytes > 0.0 ? bytes : kDefaultGridByteBudget); }

double gridByteBudget() { return gridBudget().load(); }

// The cell count and the byte count are separate limits. With the default budget, 10000 x 10000
// passes at one byte a cell but is refused at eight, being 800 MB.
bool gridSizeAllowed(char const* kind, double height, double width, double cellBytes) {
    bool const ok = std::isfinite(height) && std::isfinite(width) && height >= 0 && width >= 0 &&
                    height * width <= kMaxGridCells && height * width * cellBytes <= gridByteBudget();
    if (!ok) {
        std::cout << "[ERROR] " << kind << " build failed. Map size out of memory. '";
        printSide(std::cout, height);
        std::cout << "*";
        printSide(std::cout, width);
        std::cout << "'" << std::endl;
    }
    return ok;
}

namespace {

int cellIndex(double c) {
    // Written as a negated range test so that NaN, which fails every comparison, also ends up as
    // INT_MIN.
    if (!(c >= INT_MIN && c <= INT_MAX)) return INT_MIN;
    return static_cast<int>(c);
}

template <typename List>
Range2D boundaryOf(List const& list) {
    Range2D r;
    bool any = false;
    size_t dropped = 0;
    for (auto const& p : list) {
        double const x = static_cast<double>(p.x), y = static_cast<double>(p.y);
        if (!std::isfinite(x) || !std::isfinite(y)) {
            ++dropped;
            continue;
        }
        // The first finite point seeds the box; starting from zeros would stretch it to the map
        // origin.
        if (!any) {
            r.xmin = r.xmax = x;
            r.ymin = r.ymax = y;
            any = true;
            continue;
        }
        if (x < r.xmin) r.xmin = x;
        if (x > r.xmax) r.xmax = x;
        if (y < r.ymin) r.ymin = y;
        if (y > r.ymax) r.ymax = y;
    }
    if (dropped > 0) std::cout << "WARN: computeBoundary, " << dropped << " non-finite points left out." << std::endl;
    return r;
}

}  // namespace

GridMap::GridMap(double maxX, double minX, double maxY, double minY, double resolution_, double value)
    : originX(minX), originY(minY), resolution(resolution_) {
    // The added one counts both end cells: 0 to 10 m at 0.05 gives 200 steps and 201 columns.
    double const w = sideOf(maxX, minX, resolution_);
    double const h = sideOf(maxY, minY, resolution_);
    // Refused sizes leave the empty grid rather than throwing or claiming gigabytes: one stray point
    // in a bounding box must not end the host.
    if (!gridSizeAllowed("GridMap", h, w, sizeof(double))) return;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    cells.assign(static_cast<size_t>(height), std::vector<double>(static_cast<size_t>(width), value));
}

bool buildGridMapCompact(GridMapCompact& grid, Range2D const& range, double resolution) {
    // Clearing first means a refusal cannot leave cells from an earlier build; origin and
    // resolution are still set in that case.
    grid = GridMapCompact();
    grid.originX = range.xmin;
    grid.originY = range.ymin;
    grid.resolution = resolution;
    double const h = sideOf(range.ymax, range.ymin, resolution);
    double const w = sideOf(range.xmax, range.xmin, resolution);
    if (!gridSizeAllowed("GridMapCompact", h, w)) return false;
    grid.height = static_cast<int>(h);
    grid.width = static_cast<int>(w);
    grid.cells.assign(static_cast<size_t>(grid.height) * static_cast<size_t>(grid.width), 0);
    return true;
}

int truncatedCell(double v, double origin, double resolution) {
    // With origin 0 and resolution 0.05, 0.12 gives cell 2, -0.03 gives 0 and -0.07 gives -1. A
    // zero resolution gives infinity or NaN, hence INT_MIN.
    return cellIndex(std::trunc((v - origin) / resolution));
}

uint8_t encodeCompactCell(double v) {
    if (v <= -1.0) return kCompactUnknown;
    // The two special values must be matched before scaling, or 2.0 would become 504, be clamped
    // to 252 and read back as 1.0.
    if (v == 2.0) return 254;
    if (v == 1.5) return 253;
    double const code = std::round(v * 252.0);
    if (!(code >= 0.0)) return 0;  // also NaN
    if (code > 252.0) return 252;
    return static_cast<uint8_t>(code);
}

double decodeCompactCell(uint8_t code) {
    if (code == kCompactUnknown) return -1.0;
    if (code == 254) return 2.0;
    if (code == 253) return 1.5;
    // Rounding costs at most 1/504: 0.3 is stored as 76 and reads back as about 0.3016.
    return static_cast<double>(code) / 252.0;
}

Range2D computeBoundary(std::vector<point<double>> const& points) { return boundaryOf(points); }
Range2D computeBoundary(std::vector<orientedpoint<double, double>> const& poses) { return boundaryOf(poses); }
// Integers convert to finite doubles, so this overload drops no cells.
Range2D computeBoundary(std::vector<point<int>> const& cells) { return boundaryOf(cells); }

}  // namespace yqind_libs
