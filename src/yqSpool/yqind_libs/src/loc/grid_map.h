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

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // `value`. A size beyond gridSizeAllowed (below; 8 bytes a cell, so 67,108,864 cells with the
    // default budget), a negative side or a size that is not a number (a non-finite bound or
    // resolution) is not built: it prints "[ERROR] GridMap build failed. Map size out of memory.
    // '<height>*<width>'" and leaves an empty grid (no cells, width and height 0, origin and
    // resolution as given), which callers treat as no map.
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

    // Raises the cells within three cells of each point (map frame, nearest-cell rule) to the Gaussian
    // (sigma 0.1 m) of their centre distance from the point's cell, stored as round(K * 255); a cell
    // keeps a higher value. Size, origin and resolution are set beforehand; points off the grid raise
    // only the cells of their neighbourhood that lie inside. Defined with the localization's
    // likelihoods (loc/utils_loc.cpp).
    void computeProbMap(std::vector<point<double>> const& points);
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

// The most bytes the cells of one grid may take, for every grid builder of the library (a setting of
// the process, 512 MB unless set): one stray point a kilometre away would otherwise ask for gigabytes of
// doubles. A value that is not positive sets the default again. Any thread may read or set it.
constexpr double kDefaultGridByteBudget = 512.0 * 1024.0 * 1024.0;
void setGridByteBudget(double bytes);
double gridByteBudget();

// The size rule of the grid builders: true when a grid of height x width cells of cellBytes each may be
// built (sides of 0 or more, at most 1,000,000,000 cells, both numbers, and at most gridByteBudget()
// bytes). Otherwise prints "[ERROR] <kind> build failed. Map size out of memory. '<height>*<width>'"
// and returns false.
bool gridSizeAllowed(char const* kind, double height, double width, double cellBytes = 1.0);

// Builds `grid` over [xmin, xmax] x [ymin, ymax] of `range`: origin (xmin, ymin), height
// round((ymax - ymin) / resolution) + 1, width likewise, every cell 0. Beyond gridSizeAllowed (one
// byte a cell), with a negative side or a size that is not a number it prints "[ERROR] GridMapCompact build failed. Map
// size out of memory. '<height>*<width>'", leaves `grid` empty (no cells, height and width 0) and
// returns false.
bool buildGridMapCompact(GridMapCompact& grid, Range2D const& range, double resolution);

// The two world-to-cell rules. Nearest: round((v - origin) / resolution), halves away from zero (the
// inverse is origin + cell * resolution). Truncating: (v - origin) / resolution toward zero, so a
// coordinate less than a cell below the origin lands in cell 0 (cell centre origin + (cell + 0.5) *
// resolution). A result outside the int range (or not a number) comes back as INT_MIN, outside any
// grid.
int truncatedCell(double v, double origin, double resolution);

// The cell of a coordinate already in cells: std::round(q) (halves away from zero) as an int, INT_MIN
// outside the int range or for a number that is not one. Inline and without std::round, which the
// baseline x86-64 build turns into a library call: the likelihood and scan-matching loops look up a cell
// for every point of every candidate pose. Same value as std::round and without a branch on the
// fraction (which the processor cannot predict): below 2^31, adding the largest double under one half
// with q's sign and truncating rounds halves away from zero and nothing else up (the sum's own
// rounding cannot reach the next integer from a fraction below one half).
inline int roundedCell(double q) {
    if (!(q > -2147483649.0 && q < 2147483648.0)) {
        double const r = std::round(q);
        return (r >= INT_MIN && r <= INT_MAX) ? static_cast<int>(r) : INT_MIN;
    }
    long long const i = static_cast<long long>(q + std::copysign(0.49999999999999994, q));
    return (i >= INT_MIN && i <= INT_MAX) ? static_cast<int>(i) : INT_MIN;
}
inline int nearestCell(double v, double origin, double resolution) { return roundedCell((v - origin) / resolution); }
#if defined(__SSE2__)
// roundedCell of two values into the low two 32-bit lanes: q plus 0.49999999999999994 with q's sign,
// truncated. Where roundedCell gives INT_MIN (a cell beyond 32 bits, or not a number) the truncation
// gives INT_MIN too (the processor's answer for a value it cannot convert); every other value is the same.
inline __m128i roundedCellPair(__m128d q) {
    __m128d const sign = _mm_and_pd(q, _mm_set1_pd(-0.0));
    __m128d const half = _mm_or_pd(_mm_set1_pd(0.49999999999999994), sign);
    return _mm_cvttpd_epi32(_mm_add_pd(q, half));
}
// Two points at a time from a pose onto a grid's cells: the same products, sums and quotients as the
// point-by-point form (x + c * px - s * py, y + s * px + c * py, then the offset from the origin over the
// resolution, rounded), so the same cells.
class CellPairProjection {
public:
    CellPairProjection(double x, double y, double c, double s, double origin_x, double origin_y, double resolution)
        : x_(_mm_set1_pd(x)),
          y_(_mm_set1_pd(y)),
          c_(_mm_set1_pd(c)),
          s_(_mm_set1_pd(s)),
          origin_x_(_mm_set1_pd(origin_x)),
          origin_y_(_mm_set1_pd(origin_y)),
          resolution_(_mm_set1_pd(resolution)) {}
    // The columns and rows of the points (xy[0], xy[1]) and (xy[2], xy[3]) in the low two lanes.
    void cells(double const* xy, __m128i* columns, __m128i* rows) const {
        __m128d const a = _mm_loadu_pd(xy), b = _mm_loadu_pd(xy + 2);
        __m128d const px = _mm_unpacklo_pd(a, b), py = _mm_unpackhi_pd(a, b);
        __m128d const wx = _mm_sub_pd(_mm_add_pd(x_, _mm_mul_pd(c_, px)), _mm_mul_pd(s_, py));
        __m128d const wy = _mm_add_pd(_mm_add_pd(y_, _mm_mul_pd(s_, px)), _mm_mul_pd(c_, py));
        *columns = roundedCellPair(_mm_div_pd(_mm_sub_pd(wx, origin_x_), resolution_));
        *rows = roundedCellPair(_mm_div_pd(_mm_sub_pd(wy, origin_y_), resolution_));
    }

private:
    __m128d x_, y_, c_, s_, origin_x_, origin_y_, resolution_;
};
#endif
// True when 0 <= column < width and 0 <= row < height.
inline bool cellInside(int column, int row, int width, int height) {
    return column >= 0 && column < width && row >= 0 && row < height;
}

// GridMapCompact cell coding. Writing: 255 for v <= -1, 254 for exactly 2, 253 for exactly 1.5, else
// round(v * 252) (v in [0, 1] gives 0..252; other values have no code and are clamped into 0..252).
// Reading: byte / 252 for 0..252, 1.5 for 253, 2.0 for 254 and -1 (unknown; readers skip it) for 255.
uint8_t encodeCompactCell(double v);
double decodeCompactCell(uint8_t code);
constexpr uint8_t kCompactUnknown = 255;

// Bounding rectangle (xmin, xmax, ymin, ymax) of the list; (0, 0, 0, 0) for an empty list. Headings
// are ignored and integer cells are converted to double. Points with a non-finite coordinate are left
// out, with one line on standard output per call that met any (a list of only such points gives
// (0, 0, 0, 0)).
Range2D computeBoundary(std::vector<point<double>> const& points);
Range2D computeBoundary(std::vector<orientedpoint<double, double>> const& poses);
Range2D computeBoundary(std::vector<point<int>> const& cells);

}  // namespace yqind_libs
