/*
 * Tests paths against a grid of blocked cells, thins paths using those tests, turns obstacle
 * points into rings and rasterises a topology map into such a grid. The path tests come down to
 * lineFreeCheck, which walks cells: pathFreeCheck repeats it per segment, pathSafeCheck supplies
 * the travel map's grid, and SmoothPath asks that before taking a shortcut. generateFeasibleMap
 * writes the layout lineFreeCheck reads: row by row, 0 for blocked, cells centred on whole steps
 * from the origin.
 */
#include "nav/path_check.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <iostream>

#include "loc/slam/ray_tracing.h"
#include "nav/map_reader/map_reader.h"
#include "nav/path_utils.h"
#include "nav/travel_map.h"

namespace yqind_libs {

namespace {

// Pixel size of the route raster, and its corridor width in pixels (2 m).
constexpr double kRouteRasterResolution = 0.05;
constexpr int kRouteCorridorPixels = 40;
// Shortcuts of SmoothPath are taken only when shorter than this.
constexpr double kSmoothShortcutLength = 0.5;
// Pixel coordinates beyond this are not drawn: OpenCV points are int.
constexpr double kMaxRasterPixel = 1.0e9;

bool checkableEnd(point<double> const& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Only positions are carried over, since the free check and the length ignore heading and speeds.
RobotPath twoNodePath(RobotState const& a, RobotState const& b) {
    return RobotPath{RobotState(a.x, a.y, 0.0), RobotState(b.x, b.y, 0.0)};
}

// round(v / 0.05 - offset), halves away from zero; false when it is no drawable pixel.
bool rasterPixel(double v, float offset, int& pixel) {
    // With v = 12.5 and an offset of 200, 12.5 / 0.05 - 200 gives pixel 50.
    double const p = std::round(v / kRouteRasterResolution - static_cast<double>(offset));
    // The negated comparison refuses NaN as well. It has to precede the cast, which is undefined
    // for a double outside the int range.
    if (!(std::fabs(p) < kMaxRasterPixel)) return false;
    pixel = static_cast<int>(p);
    return true;
}

}  // namespace

bool lineFreeCheck(Line const& line, GridMapFeasible const* grid, double blocked, PointList& obs) {
    // Filled before the first return, so obs has three entries whatever the outcome.
    obs.assign(3, point<double>(0.0, 0.0));
    if (!grid || !(grid->resolution > 0.0) || !checkableEnd(line.p1) || !checkableEnd(line.p2)) {
        std::cout << "WARN: lineFreeCheck, no grid or a line end that is not finite; the line counts as blocked."
                  << std::endl;
        return false;
    }
    point<int> const start(nearestCell(line.p1.x, grid->originX, grid->resolution),
                           nearestCell(line.p1.y, grid->originY, grid->resolution));
    point<int> const end(nearestCell(line.p2.x, grid->originX, grid->resolution),
                         nearestCell(line.p2.y, grid->originY, grid->resolution));
    std::vector<point<int>> const cells = rayTrace(start, end);
    if (cells.empty()) {
        // The walk refused a line too long to list: it cannot be shown free.
        std::cout << "WARN: lineFreeCheck, line too long to check; it counts as blocked." << std::endl;
        return false;
    }
    for (auto const& c : cells) {
        double value = -1.0;
        if (cellInside(c.x, c.y, grid->width, grid->height))
            value = grid->cells[static_cast<size_t>(c.x) + static_cast<size_t>(c.y) * grid->width];
        if (value == blocked) {
            // No half cell is added because cells are found by rounding: with origin 10 and
            // resolution 0.05, column 4 is centred on 10.2.
            obs = {line.p1, line.p2,
                   point<double>(grid->originX + c.x * grid->resolution, grid->originY + c.y * grid->resolution)};
            return false;
        }
    }
    return true;
}

bool pathFreeCheck(RobotPath const& path, GridMapFeasible const* grid, double blocked, PointList& obs) {
    for (size_t i = 1; i < path.size(); ++i) {
        Line const segment(point<double>(path[i - 1].x, path[i - 1].y), point<double>(path[i].x, path[i].y));
        // Each call resets obs, so going on after a failure would overwrite the failing segment's
        // data.
        if (!lineFreeCheck(segment, grid, blocked, obs)) return false;
    }
    return true;
}

bool pathSafeCheck(RobotPath const& path, TravelMap* map, double dist) {
    if (!map) return false;
    PointList scratch;
    // Only exactly -1.0 selects the whole path; with another negative dist subPath stops after the
    // first segment.
    if (dist == -1.0) return pathFreeCheck(path, map->getFeasibleMapPtr(), 0.0, scratch);
    // Without interpolation subPath ends on an existing node, so the check may reach past dist:
    // nodes at 0, 1, 2 and 3 m with dist 1.5 are checked up to 2 m.
    return pathFreeCheck(subPath(path, dist, false), map->getFeasibleMapPtr(), 0.0, scratch);
}

bool collisionCheck(point<double> const& a, point<double> const& b, TravelMap* map) {
    return pathSafeCheck(RobotPath{RobotState(a.x, a.y, 0.0), RobotState(b.x, b.y, 0.0)}, map, -1.0);
}

// Tries shortcuts over two segments first and widens span only after a pass that removed nothing.
// A pass with a change drops at least one node, so the loop ends; the first and last nodes stay.
// Unblocked nodes at 0, 0.2, 0.4 and 0.6 m become 0, 0.4 and 0.6, as the next shortcut would be
// 0.6 m long. A null map fails each check and leaves path as it was.
void SmoothPath(RobotPath& path, TravelMap* map) {
    if (path.size() <= 2) return;
    size_t span = 2;
    while (span < path.size()) {
        bool changed = false;
        for (size_t m = 0; m + span < path.size(); ++m) {
            RobotPath const shortcut = twoNodePath(path[m], path[m + span]);
            if (pathSafeCheck(shortcut, map, -1.0) && pathLength(shortcut) < kSmoothShortcutLength) {
                // Both ends of the shortcut survive: m = 0 with span = 2 erases just node 1. The
                // loop condition reads the reduced size afterwards.
                path.erase(path.begin() + static_cast<long>(m) + 1, path.begin() + static_cast<long>(m + span));
                changed = true;
            }
        }
        if (!changed) ++span;
    }
}

void SmoothPathLine(RobotPath& path, TravelMap* map) {
    SmoothPath(path, map);
    if (path.size() <= 2) return;
    double const straight = deg2rad(5.0), reversing = deg2rad(170.0);
    size_t j = 2;
    // After an erase j stays put, so the corner formed with the following node is judged next.
    // Headings of 0 and 3 degrees drop the middle node, 0 and 90 keep it.
    while (j < path.size()) {
        double const h1 = std::atan2(path[j - 1].y - path[j - 2].y, path[j - 1].x - path[j - 2].x);
        double const h2 = std::atan2(path[j].y - path[j - 1].y, path[j].x - path[j - 1].x);
        double const turn = std::fabs(normalize(h2 - h1));
        if (turn > reversing || turn < straight)
            path.erase(path.begin() + static_cast<long>(j) - 1);
        else
            ++j;
    }
}

PointList inflatePointList(PointList const& points, double radius, double resolution) {
    if (radius < 1e-4 || points.empty() || radius < resolution) return points;
    // Comparisons with NaN are false, so a NaN radius or resolution passes the line above and is
    // caught here, as is a zero or negative resolution.
    if (!(resolution > 0.0) || !std::isfinite(radius)) {
        std::cout << "WARN: inflatePointList, resolution " << resolution << " or radius " << radius
                  << " unusable; points returned as given." << std::endl;
        return points;
    }
    Range2D const b = computeBoundary(points);  // leaves non-finite points out
    // The margin of two radii leaves room for a whole ring around the outermost points, clear of
    // the last row and column, which the output loop skips.
    double const x0 = b.xmin - 2.0 * radius, y0 = b.ymin - 2.0 * radius;
    // Sizes stay in double until gridSizeAllowed has accepted them, because the int casts need
    // values in range.
    double const cols = std::trunc((b.xmax + 2.0 * radius - x0) / resolution) + 1.0;
    double const rows = std::trunc((b.ymax + 2.0 * radius - y0) / resolution) + 1.0;
    if (!gridSizeAllowed("inflatePointList", rows, cols)) return PointList();
    int const w = static_cast<int>(cols), h = static_cast<int>(rows);
    std::vector<uint8_t> marked(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    int const k = static_cast<int>(radius / resolution);
    std::vector<point<double>> ring;
    // With radius 0.5 and resolution 0.1, k is 5: offset (3, 4) lies exactly 5 cells out and is
    // kept, (3, 3) at 4.24 is dropped.
    for (int i = -k; i <= k; ++i)
        for (int j = -k; j <= k; ++j)
            if (std::fabs(std::hypot(i, j) - k) < 0.5) ring.emplace_back(i * resolution, j * resolution);
    for (auto const& p : points) {
        if (!checkableEnd(p)) continue;
        for (auto const& o : ring) {
            // Truncation makes a cell span c to c + 1, hence the 0.5 added for its centre in the
            // output. Marking also merges overlapping rings, so a shared cell is listed once.
            int const c = truncatedCell(p.x + o.x, x0, resolution);
            int const r = truncatedCell(p.y + o.y, y0, resolution);
            if (cellInside(c, r, w, h)) marked[static_cast<size_t>(c) + static_cast<size_t>(r) * w] = 1;
        }
    }
    PointList out;
    for (int r = 0; r + 1 < h; ++r)
        for (int c = 0; c + 1 < w; ++c)
            if (marked[static_cast<size_t>(c) + static_cast<size_t>(r) * w])
                out.emplace_back(x0 + (c + 0.5) * resolution, y0 + (r + 0.5) * resolution);
    return out;
}

bool ConvertGetRouteListAndDist(QVector<RouteObject> const& routes, std::vector<Line>* lines,
                                std::vector<double>* dists) {
    if (routes.isEmpty()) return false;
    for (auto const& r : routes) {
        if (lines) lines->push_back(r.line);
        if (dists) dists->push_back(r.dist);
    }
    return true;
}

bool generateFeasibleMap(PointList& points, MapReader& reader, GridMapFeasible* grid, double radius) {
    if (!grid) return false;
    std::vector<Line> lines;
    // Without routes lines stays empty and the grid comes out wholly blocked, yet the function
    // still returns true.
    ConvertGetRouteListAndDist(routesOf(reader.map), &lines, nullptr);
    QRectF const rect = reader.map.rect;
    double const x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    float const X = static_cast<float>(x / kRouteRasterResolution);
    float const Y = static_cast<float>(y / kRouteRasterResolution);
    // Rounding to float before truncating absorbs division noise: 0.3 / 0.05 is just under 6 in
    // double and would lose a row, but becomes 6 in float.
    double const rows = std::trunc(static_cast<double>(static_cast<float>((y + h) / kRouteRasterResolution) - Y));
    double const cols = std::trunc(static_cast<double>(static_cast<float>((x + w) / kRouteRasterResolution) - X));
    if (!gridSizeAllowed("GridMapFeasible", rows, cols)) {
        *grid = GridMapFeasible();
        return false;
    }
    cv::Mat raster = cv::Mat::zeros(static_cast<int>(rows), static_cast<int>(cols), CV_8UC1);
    if (!raster.empty()) {
        for (auto const& l : lines) {
            cv::Point a, b;
            if (!rasterPixel(l.p1.x, X, a.x) || !rasterPixel(l.p1.y, Y, a.y) || !rasterPixel(l.p2.x, X, b.x) ||
                !rasterPixel(l.p2.y, Y, b.y))
                continue;
            cv::line(raster, a, b, cv::Scalar(255), kRouteCorridorPixels, cv::LINE_8, 0);
        }
        // A radius of 0.32 m gives 6 pixels. The discs must be drawn after the corridors, which
        // would otherwise paint over them.
        double const disc = std::trunc(radius / kRouteRasterResolution);
        if (!lines.empty() && disc >= 0.0 && disc < kMaxRasterPixel) {
            int const discRadius = static_cast<int>(disc);
            for (auto const& p : points) {
                cv::Point c;
                if (!rasterPixel(p.x, X, c.x) || !rasterPixel(p.y, Y, c.y)) continue;
                cv::circle(raster, c, discRadius, cv::Scalar(0), cv::FILLED, cv::LINE_8, 0);
            }
        }
    }
    grid->width = static_cast<int>(cols);
    grid->height = static_cast<int>(rows);
    grid->originX = x;
    grid->originY = y;
    grid->resolution = kRouteRasterResolution;
    // A freshly allocated Mat has no row padding, so this copies width * height bytes and cell (c,
    // r) sits at c + r * width.
    grid->cells.assign(raster.datastart, raster.dataend);
    return true;
}

}  // namespace yqind_libs
