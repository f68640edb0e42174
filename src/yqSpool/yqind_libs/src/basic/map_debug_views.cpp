// Map debug views: the basic, feature and vision-line views, their windows on large maps, and the
// weight histogram and scan-matching plots.
#include "basic/map_debug_views.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

#include "basic/cv_canvas_detail.h"
#include "basic/cv_plot.h"
#include "basic/grid_map_image.h"
#include "basic/logger.h"

namespace yqind_libs {

namespace {

// Counted in cells, not metres: at 0.05 m per cell the window spans 25 m. Both the test for
// cutting and the cut itself read this constant, so they cannot disagree about which maps are too
// large.
constexpr int kWindowCells = 500;

struct Rgb {
    int r, g, b;
};

// Truncating pixel rule of the views.
struct PixelFrame {
    // A position becomes a pixel by its offset from the origin in cells, with no bounds check.
    // With origin -10 and resolution 0.05, x = 2.52 gives 250.4 and so column 250. The cast cuts
    // towards zero, so an offset of -0.6 cells also lands in column 0, while -1.2 gives -1. The
    // resolution must not be zero.
    double origin_x, origin_y, resolution;
    int col(double x) const { return static_cast<int>((x - origin_x) / resolution); }
    int row(double y) const { return static_cast<int>((y - origin_y) / resolution); }
};

PixelFrame frameOf(const GridMap& map) { return PixelFrame{map.originX, map.originY, map.resolution}; }

// The points must already be in the map frame; callers with robot-frame points pass them through
// transformFrame first.
void drawPoints(CvViewer& viewer, PixelFrame const& f, std::vector<point<double>> const& points, int radius, Rgb c) {
    for (auto const& p : points) viewer.addPoint(f.col(p.x), f.row(p.y), radius, c.r, c.g, c.b);
}

void drawSegment(CvViewer& viewer, PixelFrame const& f, point<double> const& a, point<double> const& b, Rgb c) {
    viewer.addLine(f.col(a.x), f.row(a.y), f.col(b.x), f.row(b.y), 2, c.r, c.g, c.b);
}

// Rotates by the heading first and then adds the pose's position; the other order would swing the
// position around the map origin. With pose (2, 1) and heading pi/2, the robot-frame point (1, 0)
// becomes (2, 2).
point<double> moved(point<double> const& p, orientedpoint<double, double> const& pose) {
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    return point<double>(p.x * c - p.y * s + pose.x, p.x * s + p.y * c + pose.y);
}

// Map lines get the darker shade and robot lines the brighter one for the same type, so a matched
// pair stays distinguishable where the two nearly coincide.
Rgb mapLineColour(int type) {
    if (type == 14) return {255, 140, 0};
    if (type == 10) return {0, 100, 0};
    return {186, 85, 211};
}

Rgb robotLineColour(int type) {
    if (type == 14) return {255, 255, 0};
    if (type == 10) return {0, 255, 0};
    return {255, 0, 255};
}

// Steps the feature and vision-line views share, around their own line drawing.
struct FeatureInput {
    // Mostly references to the view's own arguments, so an instance must not outlive the call that
    // built it. The two flags are plain copies.
    const GridMap& map;
    const orientedpoint<double, double>& pose;
    const std::vector<point<double>>& scan;
    const std::vector<orientedpoint<double, double>>& path;
    const std::string& text;
    bool path_flag;
    const std::vector<point<double>>& map_points;
    const std::vector<point<double>>& robot_points;
    bool scan_flag;
};

// The order of the steps decides what stays visible, since later drawing covers earlier drawing.
// The map goes first, and the scan comes after the robot points so that its small dots are not
// hidden under their radius of 5. The two callables draw the lines, the one part that differs
// between the views, and receive the same pixel frame as everything else.
template <typename DrawMapLines, typename DrawRobotLines>
void drawFeatureView(CvViewer& viewer, FeatureInput const& in, DrawMapLines drawMapLines,
                     DrawRobotLines drawRobotLines) {
    PixelFrame const f = frameOf(in.map);
    viewer.addMat(in.map.cells, 255);
    drawMapLines(f);
    drawPoints(viewer, f, in.map_points, 1, {200, 255, 100});
    for (auto const& p : in.path) {
        // The flag colours the whole path alike; it does not vary from pose to pose.
        Rgb const c = in.path_flag ? Rgb{0, 255, 0} : Rgb{255, 255, 0};
        viewer.addPoint(f.col(p.x), f.row(p.y), 1, c.r, c.g, c.b);
    }
    viewer.addPoint(f.col(in.pose.x), f.row(in.pose.y), 3, 255, 0, 0);
    drawRobotLines(f);
    drawPoints(viewer, f, transformFrame(in.robot_points, in.pose), 5, {255, 255, 255});
    drawPoints(viewer, f, transformFrame(in.scan, in.pose), 1, in.scan_flag ? Rgb{0, 200, 200} : Rgb{255, 0, 0});
    viewer.addText(in.text, 10, 27, 0.9, 9);
}

// If hi is below lo, lo wins.
int clampInt(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// First cell and count of the window along one axis (row or column).
void windowAxis(double at, double origin, double resolution, int cells, int& first, int& count) {
    // Half the window's side in map units, used to place the window's low edge before the pose.
    double const half = resolution * kWindowCells * 0.5;
    // The low edge is held at the map origin before it is turned into a cell. With origin 0 and
    // resolution 0.05, a pose at 60 has its edge at 47.5 and so first = 950; a pose at 3 would
    // have it at -9.5, which becomes 0.
    first = static_cast<int>(std::lround((std::max(at - half, origin) - origin) / resolution));
    // Near the far edge the window slides back rather than shrinking: on 2000 cells a pose at 95
    // gives 1650, which is lowered to 1500, so 500 cells remain.
    first = std::min(first, cells - kWindowCells);
    // Has to follow the line above, which yields a negative start on an axis shorter than the
    // window: 300 cells give -200, raised here to 0, and the count below then becomes 300.
    first = std::max(first, 0);
    count = std::min(cells - first, kWindowCells);
}

// Both sides must fit. A map of 400 by 3000 cells is therefore cut, though only along its long
// axis.
bool fitsWindow(const GridMap& map) { return map.width <= kWindowCells && map.height <= kWindowCells; }

}  // namespace

void cvDebugView(CvViewer& viewer, int delay_ms, const GridMap& map, const orientedpoint<double, double>& pose,
                 const std::vector<point<double>>& scan, const std::vector<orientedpoint<double, double>>& path,
                 const std::string& text, const std::string& window, bool no_show) {
    PixelFrame const f = frameOf(map);
    viewer.addMat(map.cells, 255);
    size_t const n = path.size();
    // For fewer than 50 poses n / 50 would be 0 and the loop would never advance, hence the
    // separate case. The division rounds down, so 99 poses still give step 1 and 99 arrows, while
    // 120 give step 2 and 60 arrows. The last pose may be skipped.
    size_t const step = n <= 50 ? 1 : n / 50;
    for (size_t i = 0; i < n; i += step) {
        int const px = f.col(path[i].x), py = f.row(path[i].y);
        // The sine is not negated, because image rows grow with y here just as the positions do.
        viewer.addArrow(px, py, static_cast<int>(px + 30 * std::cos(path[i].theta)),
                        static_cast<int>(py + 30 * std::sin(path[i].theta)));
    }
    drawPoints(viewer, f, transformFrame(scan, pose), 1, {255, 0, 0});
    viewer.addPoint(f.col(pose.x), f.row(pose.y), 5, 255, 0, 0);
    viewer.addText(text, 10, 27, 0.9, 9);
    if (!no_show) viewer.show(delay_ms, window, 0);
}

void cvDebugView2(CvViewer& viewer, int delay_ms, const GridMap& map, const orientedpoint<double, double>& pose,
                  const std::vector<point<double>>& scan, const std::vector<orientedpoint<double, double>>& path,
                  const std::string& text, const std::string& window, bool extra_flag,
                  const std::vector<Line>& map_lines, bool path_flag, const std::vector<Line>& robot_lines,
                  const std::vector<point<double>>& map_points, const std::vector<point<double>>& robot_points,
                  const bool& scan_flag) {
    // Filled by position. The two flags share a type, as do the two point lists, so swapping
    // either pair would still compile and only show up as wrong colours or places.
    FeatureInput const in{map, pose, scan, path, text, path_flag, map_points, robot_points, scan_flag};
    drawFeatureView(
        viewer, in,
        [&](PixelFrame const& f) {
            for (auto const& l : map_lines) drawSegment(viewer, f, l.p1, l.p2, {0, 0, 255});
        },
        [&](PixelFrame const& f) {
            // Both end points are moved by the pose on their own; a rigid motion keeps the segment
            // straight, so that is enough.
            for (auto const& l : robot_lines)
                drawSegment(viewer, f, moved(l.p1, pose), moved(l.p2, pose), {255, 0, 255});
        });
    if (extra_flag) return;
    // Drawing is finished at this point, so the crop is taken from the complete picture, text
    // included. The text sits near the picture's corner and is seen only when the crop reaches it.
    cv::Mat* image = viewer.getCvMatPtr();
    if (image == nullptr) {
        coutWarn("cvDebugView2", "nothing drawn (empty map); nothing shown.");
        return;
    }
    // 8 m each way around the pose, nearest-cell bounds clamped to the map.
    auto bound = [](double v, double origin, double resolution, int cells) {
        return clampInt(static_cast<int>(std::lround((v - origin) / resolution)), 0, cells);
    };
    // With origin -10 and resolution 0.05, a pose at x = 0 gives columns 40 to 360. At x = -14,
    // outside the map, it still gives 0 to 80, since part of the square overlaps.
    int const c0 = bound(pose.x - 8, map.originX, map.resolution, map.width);
    int const c1 = bound(pose.x + 8, map.originX, map.resolution, map.width);
    int const r0 = bound(pose.y - 8, map.originY, map.resolution, map.height);
    int const r1 = bound(pose.y + 8, map.originY, map.resolution, map.height);
    // Clamping brings both bounds to the same edge when the square misses the map: in the example
    // above, x = -20 gives 0 and 0. An empty crop must not reach imshow, which rejects an image
    // without pixels.
    if (c1 <= c0 || r1 <= r0) {
        coutWarn("cvDebugView2", "pose (" + std::to_string(pose.x) + ", " + std::to_string(pose.y) +
                                     ") lies outside the map; nothing shown.");
        return;
    }
    // The crop is a header onto the viewer's pixels, not a copy, so it has to be shown before the
    // viewer draws again. The upper bounds are also held to the real image size, as cv::Mat raises
    // an error for a range beyond it.
    cv::Mat const crop = (*image)(cv::Range(r0, std::min(r1, image->rows)), cv::Range(c0, std::min(c1, image->cols)));
    cv::imshow(window, crop);
    // HighGUI paints the window only while events are processed, so imshow alone would leave it
    // blank. A delay of 0 or less waits for a key.
    cv::waitKey(delay_ms);
}

void cvDebugViewVisionLine(CvViewer& viewer, int delay_ms, const GridMap& map,
                           const orientedpoint<double, double>& pose, const std::vector<point<double>>& scan,
                           const std::vector<orientedpoint<double, double>>& path, const std::string& text,
                           const std::string& window, bool no_show, const std::vector<VisionLine>& map_lines,
                           bool path_flag, const std::vector<VisionLine>& robot_lines,
                           const std::vector<point<double>>& map_points, const std::vector<point<double>>& robot_points,
                           const bool& scan_flag) {
    FeatureInput const in{map, pose, scan, path, text, path_flag, map_points, robot_points, scan_flag};
    drawFeatureView(
        viewer, in,
        [&](PixelFrame const& f) {
            for (auto const& l : map_lines) {
                drawSegment(viewer, f, point<double>(l.x1, l.y1), point<double>(l.x2, l.y2), mapLineColour(l.type));
            }
        },
        [&](PixelFrame const& f) {
            for (auto const& l : robot_lines) {
                drawSegment(viewer, f, moved(point<double>(l.x1, l.y1), pose), moved(point<double>(l.x2, l.y2), pose),
                            robotLineColour(l.type));
            }
        });
    if (!no_show) viewer.show(delay_ms, window, 0);
}

GridMap autoFitWindow(const GridMap& map, const orientedpoint<double, double>& pose) {
    // Returns a full copy of the map. The AutoFit views test the size themselves first and so draw
    // a small map without copying it.
    if (fitsWindow(map)) return map;
    // The declared width and height are checked against the rows really held, since the copy below
    // takes iterator ranges that would run past the end of a short row. All rows are checked, not
    // just those in the window.
    bool fits = map.cells.size() >= static_cast<size_t>(map.height);
    for (int i = 0; fits && i < map.height; ++i)
        fits = map.cells[static_cast<size_t>(i)].size() >= static_cast<size_t>(map.width);
    if (!fits) {
        coutWarn("cvDebugViewAutoFit", "map rows do not hold " + std::to_string(map.height) + " x " +
                                           std::to_string(map.width) + " cells; no window cut.");
        return GridMap();
    }
    int x0 = 0, nx = 0, y0 = 0, ny = 0;
    windowAxis(pose.x, map.originX, map.resolution, map.width, x0, nx);
    windowAxis(pose.y, map.originY, map.resolution, map.height, y0, ny);
    GridMap window;
    window.resolution = map.resolution;
    // Moving the origin by whole cells keeps positions valid in the window without changing them.
    // With origin 0, resolution 0.05 and x0 = 950 the new origin is 47.5, and x = 60 falls in
    // column 250, which is 1200 - 950.
    window.originX = map.originX + map.resolution * x0;
    window.originY = map.originY + map.resolution * y0;
    window.width = nx;
    window.height = ny;
    window.cells.resize(static_cast<size_t>(ny));
    for (int i = 0; i < ny; ++i) {
        std::vector<double> const& row = map.cells[static_cast<size_t>(y0 + i)];
        // Copies the cells, so the window stays usable after the source map is gone.
        window.cells[static_cast<size_t>(i)].assign(row.begin() + x0, row.begin() + x0 + nx);
    }
    return window;
}

void cvDebugViewAutoFit(CvViewer& viewer, int delay_ms, const GridMap& map, const orientedpoint<double, double>& pose,
                        const std::vector<point<double>>& scan, const std::vector<orientedpoint<double, double>>& path,
                        const std::string& text, const std::string& window, bool no_show) {
    if (fitsWindow(map)) {
        cvDebugView(viewer, delay_ms, map, pose, scan, path, text, window, no_show);
        return;
    }
    // The temporary window lives until the call returns, so passing it by reference is sound.
    // Pose, scan and path stay in map coordinates, because the window carries its own origin.
    cvDebugView(viewer, delay_ms, autoFitWindow(map, pose), pose, scan, path, text, window, no_show);
}

void cvDebugViewVisionLineAutoFit(CvViewer& viewer, int delay_ms, const GridMap& map,
                                  const orientedpoint<double, double>& pose, const std::vector<point<double>>& scan,
                                  const std::vector<orientedpoint<double, double>>& path, const std::string& text,
                                  const std::string& window, bool no_show, const std::vector<VisionLine>& map_lines,
                                  bool path_flag, const std::vector<VisionLine>& robot_lines,
                                  const std::vector<point<double>>& map_points,
                                  const std::vector<point<double>>& robot_points, const bool& scan_flag) {
    if (fitsWindow(map)) {
        cvDebugViewVisionLine(viewer, delay_ms, map, pose, scan, path, text, window, no_show, map_lines, path_flag,
                              robot_lines, map_points, robot_points, scan_flag);
        return;
    }
    // Lines and points are passed on whole, not cut to the window; those outside it simply get
    // pixel positions beyond the image.
    cvDebugViewVisionLine(viewer, delay_ms, autoFitWindow(map, pose), pose, scan, path, text, window, no_show,
                          map_lines, path_flag, robot_lines, map_points, robot_points, scan_flag);
}

namespace detail {

// Each weight adds one to exactly one bin, so the counts add up to the number of weights. For
// example 0.057 goes to bin 5, 1.2 to bin 99 and -0.2 to bin 0. A NaN fails both comparisons and
// is counted in bin 0.
std::vector<double> weightHistogram(const std::vector<double>& weights) {
    std::vector<double> counts(100, 0.0);
    for (double w : weights) {
        double const bin = w / 0.01;
        // Compared before converting, so that huge and NaN weights never reach the integer conversion.
        int const i = bin >= 99.0 ? 99 : (bin >= 0.0 ? static_cast<int>(bin) : 0);
        counts[static_cast<size_t>(i)] += 1.0;
    }
    return counts;
}

}  // namespace detail

void drawWeightHistogram(const std::vector<double>& weights, const std::string& window, int delay_ms) {
    if (weights.empty()) return;
    plotArray(detail::weightHistogram(weights), delay_ms, window, true, 1);
}

void drawLaserMatching(const std::vector<point<double>>& reference, const std::vector<point<double>>& scan,
                       const orientedpoint<double, double>& pose, const std::string& window, int delay_ms) {
    // A new plot on each call, so point sets from earlier matches do not pile up.
    CvPlot plot;
    plot.plot(pointlist2vec(reference), false, 0);
    // Only the scan is moved; the reference must already be in the frame the pose refers to. The
    // better the pose, the more closely the two sets overlap.
    plot.plot(pointlist2vec(transformFrame(scan, pose)), false, 1);
    plot.show(delay_ms, window);
}

}  // namespace yqind_libs
