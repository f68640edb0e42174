// Map-object conversion, route network: route segments between stations and the feasibility grid
// painted along them.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "algo/navigation/StructConvert.h"

namespace algo {

namespace {

// The painting cell: 0.05 in single precision, widened.
constexpr double kRouteCell = static_cast<double>(0.05f);
// Station types a route may name: RobotHome, Goal, GoalWithHeading.
bool routeIsStation(int type) { return type == 3 || type == 5 || type == 6; }

// Pixel coordinate of a map coordinate, held inside what cv::Point can carry (drawing clips the rest).
int routePixel(double v, float g) {
    // `g` is the range minimum counted in cells, so the result counts cells from the grid's
    // corner: v = 2.0 over a minimum of 1.0 gives 40 - 20 = pixel 20.
    double const p = std::round(v / kRouteCell - static_cast<double>(g));
    // Only NaN differs from itself; it has to leave here because converting it to int is
    // undefined.
    if (!(p == p)) return 0;
    return static_cast<int>(std::min(std::max(p, -1.0e9), 1.0e9));
}

// Line thickness in pixels, at least one (the drawing library refuses less) and at most its limit.
int routeThickness(double pixels) {
    double const t = std::trunc(pixels);
    if (!(t >= 1.0)) return 1;
    return t > 32767.0 ? 32767 : static_cast<int>(t);
}

// Appends one entry per route to each list that is given, so entry n of both lists belongs to the
// same route; painting with a width per route relies on that.
bool routeSegments(MapperMap const& map, std::vector<Line>* lines, std::vector<double>* widths) {
    if (map.objects.empty()) return false;
    for (auto const& route : map.objects) {
        if (route.type != 11) continue;
        point<double> start(0.0, 0.0), end(0.0, 0.0);
        int matches = 0;
        for (auto const& o : map.objects) {
            if (!routeIsStation(o.type)) continue;
            bool const isStart = o.name == route.fromName;
            bool const isEnd = o.name == route.toName;
            if (isStart) {
                start = point<double>(o.x, o.y);
                // A station that is both ends of the route counts twice and ends the scan at once.
                ++matches;
            }
            if (isEnd) {
                end = point<double>(o.x, o.y);
                ++matches;
            }
            if (matches >= 2) break;
        }
        if (lines != nullptr) lines->emplace_back(start.x, start.y, end.x, end.y);
        if (widths != nullptr) widths->push_back(route.routeReal5 / 1000.0);
    }
    return true;
}

// Paints the route grid. `thicknessFactor(n)` is the band factor of route n in pixels.
template <typename Factor>
bool routePaint(MapperMap const& map, GridMapFeasible* grid, std::vector<Line> const& segments, Factor factor,
                double radius) {
    if (grid == nullptr) return false;
    float const gx = static_cast<float>(map.range.xmin / kRouteCell);
    float const gy = static_cast<float>(map.range.ymin / kRouteCell);
    // The float rounding matters to the truncation. From 1.0 to 6.0 the quotients lie just under
    // 20 and 120, as the cell is a hair over 0.05; float makes them 20 and 120, so 100 rows, where
    // double would truncate to 99.
    double const rowsD = std::trunc(static_cast<float>(map.range.ymax / kRouteCell) - gy);
    double const colsD = std::trunc(static_cast<float>(map.range.xmax / kRouteCell) - gx);
    double const rowsSafe = rowsD > 0.0 ? rowsD : 0.0;
    double const colsSafe = colsD > 0.0 ? colsD : 0.0;
    // Checked in double, before the int casts. The negated test also refuses NaN, as from infinite
    // rows times 0 columns, and the 1e9 limits bound one side when the other is 0.
    if (!(rowsSafe * colsSafe <= static_cast<double>(maxGridCells())) || rowsSafe > 1e9 || colsSafe > 1e9) {
        std::cerr << "Route grid: " << colsD << " x " << rowsD << " cells over the map range refused" << std::endl;
        return false;
    }
    int const rows = static_cast<int>(rowsSafe);
    int const cols = static_cast<int>(colsSafe);
    cv::Mat image = cv::Mat::zeros(rows, cols, CV_8UC1);

    if (!segments.empty() && rows > 0 && cols > 0) {
        // Later passes are brighter and narrower: for a factor of 12, k = 0 paints 12 pixels wide
        // and k = 255 paints 2, so values climb towards the middle of a band. All routes finish a
        // pass before the next value starts, so the higher value wins where bands cross.
        for (int k = 0; k <= 255; k += 5) {
            double const rise = 1.0 + 5.0 * (1.0 - k / 255.0);
            for (std::size_t n = 0; n < segments.size(); ++n) {
                Line const& s = segments[n];
                cv::line(image, cv::Point(routePixel(s.x1, gx), routePixel(s.y1, gy)),
                         cv::Point(routePixel(s.x2, gx), routePixel(s.y2, gy)), cv::Scalar(k),
                         routeThickness(rise * factor(n) / 6.0), cv::LINE_8, 0);
            }
        }
        double const r = std::trunc(radius / kRouteCell);
        int const discRadius = r > 0.0 ? (r < 1e6 ? static_cast<int>(r) : 1000000) : 0;
        // The discs write 0 over the finished bands, so they must follow the lines and precede the
        // contour step, which measures the outlines left after the cutting.
        for (auto const& p : map.points) {
            cv::circle(image, cv::Point(routePixel(p.x, gx), routePixel(p.y, gy)), discRadius, cv::Scalar(0),
                       cv::FILLED, cv::LINE_8);
        }
        image = ConvertFindContours(image);
    }
    // The grid is first written here, so a refused call leaves it as it was.
    grid->width = cols;
    grid->height = rows;
    grid->origin = point<double>(map.range.xmin, map.range.ymin);
    grid->resolution = 0.05;
    grid->cells.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), 0);
    // Copied row by row because a cv::Mat may pad its rows while `cells` is packed: x = 5, y = 2
    // in a 100-column grid lands at 205.
    for (int y = 0; y < rows; ++y) {
        uint8_t const* row = image.ptr<uint8_t>(y);
        std::copy(row, row + cols, grid->cells.begin() + static_cast<std::ptrdiff_t>(y) * cols);
    }
    return true;
}

}  // namespace

bool ConvertGetRouteList(MapperMap const& map, std::vector<Line>* lines) { return routeSegments(map, lines, nullptr); }

bool ConvertGetRouteListAndDist(MapperMap const& map, std::vector<Line>* lines, std::vector<double>* widths) {
    return routeSegments(map, lines, widths);
}

bool ConvertGetFeasibleMap(MapperMap const& map, GridMapFeasible* grid, double width, double radius) {
    std::vector<Line> segments;
    // The result can be ignored: an empty map gives no segments, and the grid then comes out all
    // zero over the map range.
    ConvertGetRouteList(map, &segments);
    return routePaint(
        map, grid, segments, [width](std::size_t) { return width / kRouteCell; }, radius);
}

bool ConvertGetDistFeasibleMap(MapperMap const& map, GridMapFeasible* grid, double radius) {
    std::vector<Line> segments;
    std::vector<double> widths;
    ConvertGetRouteListAndDist(map, &segments, &widths);
    return routePaint(
        map, grid, segments, [&widths](std::size_t n) { return widths[n]; }, radius);
}

cv::Mat ConvertFindContours(cv::Mat image) {
    if (image.empty() || image.type() != CV_8UC1) return image;
    std::vector<std::vector<cv::Point>> contours;
    // CHAIN_APPROX_NONE stores every boundary pixel, so a contour's size is its length in pixels.
    // RETR_LIST reports the borders of holes as well, so those compete for the longest and are
    // otherwise filled with 0 too.
    cv::findContours(image.clone(), contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    if (contours.empty()) return image;
    std::size_t keep = 0;
    for (std::size_t i = 1; i < contours.size(); ++i) {
        if (contours[i].size() > contours[keep].size()) keep = i;
    }
    cv::Mat result = image.clone();
    for (std::size_t i = 0; i < contours.size(); ++i) {
        if (i == keep) continue;
        cv::fillPoly(result, std::vector<std::vector<cv::Point>>{contours[i]}, cv::Scalar(0), cv::LINE_8);
    }
    return result;
}

// The second pair of `out` holds the normal's components (dy, -dx), not an end point: (0, 0)-(3,
// 4) gives (0, 0, 4, -3).
bool ConvertGetLineNormalVector(Line line, Line* out) {
    if (out == nullptr) return false;
    *out = Line(line.x1, line.y1, line.y2 - line.y1, line.x1 - line.x2);
    return true;
}

bool ConvertGetLineUnitVector(Line line, Line* out) { return ConvertSetLineLength(line, out, 1.0); }

// Keeps the start and the direction and moves the end: (1, 1)-(4, 5) has length 5, so a length of
// 10 ends it at (7, 9). A negative length turns the line round.
bool ConvertSetLineLength(Line line, Line* out, double length) {
    if (out == nullptr) return false;
    double const dx = line.x2 - line.x1;
    double const dy = line.y2 - line.y1;
    double const len = std::hypot(dx, dy);
    *out = Line(line.x1, line.y1, line.x1 + length * dx / len, line.y1 + length * dy / len);
    return true;
}

}  // namespace algo
