#pragma once
// The raster layers of a map: a grid of doubles, the likelihood of a map point per cell, the trust of
// each cell and the free floor. All four share one geometry: `origin` is the world position of cell
// (row 0, column 0), columns run along +x and rows along +y (row 0 is the lowest y), `resolution` is
// the cell size in metres. A world point falls into column round((x - origin.x) / resolution) and row
// round((y - origin.y) / resolution), halves rounded away from zero.
//
// The layers are plain values (copyable, movable, owning their cells); every row holds exactly `width`
// cells. Functions here keep no state; calls on different layers may run on different threads.
// The image functions (OpenCV) are in cv_utils.cpp; cv_utils.h has the forms that take a cv::Mat.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

// Cell index of a world coordinate along one axis: round((v - origin) / resolution), halves away from
// zero.
// Inside the int range it rounds without the library call: the fraction q - trunc(q) is exact there,
// so the cell is the one lround gives; NaN and values beyond the range go through lround itself.
inline int gridIndex(double v, double origin, double resolution)
{
    double const q = (v - origin) / resolution;
    if (q > -2147483648.0 && q < 2147483647.0) {
        int const t = static_cast<int>(q);
        double const f = q - static_cast<double>(t);
        return t + static_cast<int>(f >= 0.5) - static_cast<int>(f <= -0.5);  // no branch to mispredict
    }
    return static_cast<int>(std::lround(q));
}

// gridIndex along one axis of one grid, with the division by the resolution done as a product with its
// reciprocal wherever that gives the same cell. The product and the quotient differ by at most about
// 3.4e-16 of their size, so only a value that close to a half cell (where rounding could go either way)
// goes through the division itself: the cells are gridIndex's, always.
struct GridAxis {
    double origin{0.0};
    double resolution{0.0};
    double inverse{0.0};

    GridAxis(double origin_, double resolution_)
        : origin(origin_), resolution(resolution_), inverse(1.0 / resolution_)
    {
    }

    int index(double v) const
    {
        double const q = (v - origin) * inverse;
        if (q > -2147483648.0 && q < 2147483647.0) {
            int const t = static_cast<int>(q);
            double const f = std::fabs(q - static_cast<double>(t));
            if (std::fabs(f - 0.5) > 1e-15 * std::fabs(q)) {
                int const up = static_cast<int>(f > 0.5);
                return t + (q < 0.0 ? -up : up);
            }
        }
        return gridIndex(v, origin, resolution);
    }
};

// Grid of doubles: negative is unknown (the updater starts at -1), otherwise normally 0..1.
struct GridMap {
    std::vector<std::vector<double>> cells;
    point<double> origin;
    int width{0};
    int height{0};
    double resolution{0.0};

    bool inMap(int row, int col) const { return row >= 0 && row < height && col >= 0 && col < width; }
};

// Likelihood that a map point lies in a cell, scaled 0..255 (0: none near).
struct GridMapProb {
    point<double> origin;
    int width{0};
    int height{0};
    double resolution{0.0};
    std::vector<std::vector<uint8_t>> cells;

    bool inMap(int row, int col) const { return row >= 0 && row < height && col >= 0 && col < width; }

    // Sets width and height and replaces the cells by `height` rows of `width` cells, each
    // round(probability * 255) kept to its low 8 bits. origin and resolution stay.
    void resize(int height_, int width_, double probability)
    {
        width = width_;
        height = height_;
        auto const v = static_cast<uint8_t>(static_cast<long long>(std::llround(probability * 255.0)) & 0xff);
        cells.assign(height_ > 0 ? height_ : 0, std::vector<uint8_t>(width_ > 0 ? width_ : 0, v));
    }

    // Stamps the likelihood of each point (only x and y are read) into the layer: a Gaussian of
    // sigma 0.1 m over the 7 x 7 cells around the point's cell; a cell keeps the largest stamp any point
    // gave it and is never lowered. The geometry must be set and the cells sized beforehand; cells
    // outside the map are skipped.
    template <typename P>
    void computeProbMap(std::vector<P> const& points)
    {
        double k[4][4];
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                double const d = std::hypot(static_cast<double>(i), static_cast<double>(j)) * resolution;
                k[i][j] = std::exp(-d * d / (2.0 * 0.1 * 0.1));
            }
        }
        if (resolution <= 0.0) {
            return;
        }
        for (auto const& p : points) {
            int const r = gridIndex(p.y, origin.y, resolution);
            int const c = gridIndex(p.x, origin.x, resolution);
            for (int dr = -3; dr <= 3; ++dr) {
                int const rr = r + dr;
                if (rr < 0 || rr >= height || rr >= static_cast<int>(cells.size())) {
                    continue;
                }
                auto& row = cells[rr];
                for (int dc = -3; dc <= 3; ++dc) {
                    int const cc = c + dc;
                    if (cc < 0 || cc >= width || cc >= static_cast<int>(row.size())) {
                        continue;
                    }
                    double const v = k[dr < 0 ? -dr : dr][dc < 0 ? -dc : dc];
                    if (v > row[cc] / 255.0) {
                        row[cc] = static_cast<uint8_t>(std::lround(v * 255.0));
                    }
                }
            }
        }
    }
};

// Trust value of each cell; 100 is the default of cells no trust point touches.
struct GridMapTrust {
    point<double> origin;
    int width{0};
    int height{0};
    double resolution{0.0};
    std::vector<std::vector<uint8_t>> cells;

    bool inMap(int row, int col) const { return row >= 0 && row < height && col >= 0 && col < width; }
};

// Free floor: 1 free, 0 blocked; one vector of width * height, index column + row * width.
struct GridMapFeasible {
    point<double> origin;
    int width{0};
    int height{0};
    double resolution{0.0};
    std::vector<uint8_t> cells;

    bool inMap(int row, int col) const { return row >= 0 && row < height && col >= 0 && col < width; }
};

// Feasibility layer of a likelihood layer: cells of 150 or more are obstacles; the obstacle image is
// closed (3 x 3), blobs of area 10 or less are removed, and every remaining obstacle pixel is blocked.
// With `debug` the blob filter shows its result in a window and waits for a key.
GridMapFeasible convert2FeasibleMap(GridMapProb const& prob, bool debug);

// The most cells a grid built from a map (or decoded from a map image) may have: a stray far point or
// a forged image header would otherwise ask for gigabytes. One process-wide setting, 100 million cells
// by default; set it at start-up, before maps are read.
std::uint64_t maxGridCells();
void setMaxGridCells(std::uint64_t cells);

// The most map points a map may hold (occupied cells of its image, point and segment lines of a text
// map): 5 million. Measured on the whole robot, each point costs 90 to 160 bytes across the modules that
// keep the map (point lists, search trees, likelihood fields) and each grid cell about 9, so a map within
// both limits takes at most about 2 GB. Without it an image of stripes, which compresses a thousandfold,
// makes a 100 KB upload ask for several gigabytes.
std::uint64_t maxMapPoints();
// True when `count` points are within maxMapPoints(); otherwise false with a line on standard output
// naming `map` and both numbers.
bool mapPointsFit(std::uint64_t count, std::string const& map);

// The memory one loaded map may cost the robot, in bytes: 256 MiB by default, one process-wide setting
// (the host sets it from [Robot] map_memory_mb at start-up, before maps are read). A map's cost is
// estimated as kMapBytesPerCell per grid cell and kMapBytesPerPoint per map point, the upper ends of
// what the running robot was measured to take (every module that keeps the map counted).
constexpr std::uint64_t kMapBytesPerCell = 9;
constexpr std::uint64_t kMapBytesPerPoint = 160;
constexpr std::uint64_t kDefaultMapMemoryBudget = 256ULL << 20;
std::uint64_t mapMemoryBudget();
void setMapMemoryBudget(std::uint64_t bytes);
// True when a map of `cells` grid cells and `points` map points fits mapMemoryBudget(); otherwise false
// with a line on standard output naming `map`, the estimate and the budget. Called with the cells of
// the image header before anything is decoded (points 0), then with the counted points before they
// are made.
bool mapMemoryFits(std::uint64_t cells, std::uint64_t points, std::string const& map);

// Cells of the grid conver2FeasibleMap builds over the bounding box of `points` at `resolution`, as a
// double so that no span overflows (0 for no points).
template <typename P>
double gridCellsOver(std::vector<P> const& points, double resolution)
{
    if (points.empty()) {
        return 0.0;
    }
    double xmin = points.front().x, xmax = xmin, ymin = points.front().y, ymax = ymin;
    for (auto const& p : points) {
        xmin = p.x < xmin ? p.x : xmin;
        xmax = p.x > xmax ? p.x : xmax;
        ymin = p.y < ymin ? p.y : ymin;
        ymax = p.y > ymax ? p.y : ymax;
    }
    double const cells = ((ymax - ymin) / resolution + 1.0) * ((xmax - xmin) / resolution + 1.0);
    return std::isfinite(cells) ? cells : HUGE_VAL;
}

// Feasibility layer of a point set at a fixed 0.05 m resolution over the points' bounding box (an
// empty list gives a 1 x 1 free layer at (0, 0)). Points spanning more than maxGridCells() cells give
// an empty layer (width and height 0), so that callers refuse the map.
template <typename P>
GridMapFeasible conver2FeasibleMap(std::vector<P> const& points)
{
    if (!(gridCellsOver(points, 0.05) <= static_cast<double>(maxGridCells()))) {
        return GridMapFeasible();
    }
    double xmin = 0.0, xmax = 0.0, ymin = 0.0, ymax = 0.0;
    if (!points.empty()) {
        xmin = xmax = points.front().x;
        ymin = ymax = points.front().y;
        for (auto const& p : points) {
            xmin = p.x < xmin ? p.x : xmin;
            xmax = p.x > xmax ? p.x : xmax;
            ymin = p.y < ymin ? p.y : ymin;
            ymax = p.y > ymax ? p.y : ymax;
        }
    }
    GridMapProb prob;
    prob.origin = point<double>(xmin, ymin);
    prob.resolution = 0.05;
    prob.resize(static_cast<int>(std::lround((ymax - ymin) / 0.05)) + 1,
                static_cast<int>(std::lround((xmax - xmin) / 0.05)) + 1, 0.0);
    prob.computeProbMap(points);
    return convert2FeasibleMap(prob, false);
}

// Removes map points in small isolated blobs (cells truncated, not rounded); empty in, empty out.
PointList mapPointsFilterOutlierReject(PointList const& points, double resolution, double area);

// Writes one layer as an 8-bit grey image, layer row r on image row r (no flip). GridMap: 255 for a
// negative cell, else the low 8 bits of (int)(value * 100 + 1). The other layers: the cell byte. The
// format follows the extension; a failed write is ignored; an extension without an image writer
// raises the image library's exception.
void mapSave(GridMap const& map, std::string const& path);
void mapSave(GridMapProb const& map, std::string const& path);
void mapSave(GridMapTrust const& map, std::string const& path);
void mapSave(GridMapFeasible const& map, std::string const& path);

// Grey values (0..255) of an image, one vector per image row in file order. A missing or unreadable
// image gives an empty result and a line on standard output.
std::vector<std::vector<double>> mapRead(std::string const& path);

// Grid of doubles from a grey image: origin (0, 0), resolution 0.05, cell = (pixel - 1) * 0.01, image
// row r on grid row r. A missing or unreadable file gives an empty grid.
GridMap img2gridmap(std::string const& path);

YQ_ALGO_END
