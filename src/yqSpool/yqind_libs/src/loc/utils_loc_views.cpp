// Localization debug images: plain, global and vision views, their zoomed forms and the map cut-out.
#include "loc/utils_loc_views.h"

#include <cmath>

#include <Eigen/Core>

namespace yqind_libs {

namespace {

// Map coordinates to pixels by one of the two cell rules; arrow ends converted to int the same way.
struct LocViewFrame {
    double origin_x;
    double origin_y;
    double resolution;
    bool nearest;

    // With nearest set, a cell is centred on its index; without it, the index is its lower edge.
    // At resolution 0.05 and origin 0, x = 0.13 is 2.6 cells, so column 3 by rounding and 2 by the
    // cast.
    int toInt(double v) const { return nearest ? static_cast<int>(std::round(v)) : static_cast<int>(v); }
    int col(double x) const { return toInt((x - origin_x) / resolution); }
    int row(double y) const { return toInt((y - origin_y) / resolution); }
};

// Robot frame to map frame: rotate by the heading first, then shift by the position. With the pose
// (2, 1, pi/2) the point (1, 0) lands at (2, 2).
point<double> locViewProject(point<double> const& p, RobotPose const& pose) {
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    return point<double>(pose.x + p.x * c - p.y * s, pose.y + p.x * s + p.y * c);
}

// One row per point in input order, pixel column in column 0 and pixel row in column 1; an empty
// list gives a 0 x 2 matrix. Nothing is clipped here, so points off the map keep their
// out-of-range pixels.
EigenMatrixXi locViewPixels(PointList const& points, RobotPose const& pose, LocViewFrame const& f) {
    EigenMatrixXi m(static_cast<Eigen::Index>(points.size()), 2);
    for (size_t i = 0; i < points.size(); ++i) {
        point<double> const q = locViewProject(points[i], pose);
        m(static_cast<Eigen::Index>(i), 0) = f.col(q.x);
        m(static_cast<Eigen::Index>(i), 1) = f.row(q.y);
    }
    return m;
}

// The tail is made a whole pixel before the 30 pixel offset is added, so the length does not
// depend on the map's resolution. A tail at column 10.4 with heading pi/3 starts at 10 and ends at
// 10 + 15 = 25.
template <typename Viewer>
void locViewArrow(Viewer& viewer, RobotPose const& p, LocViewFrame const& f) {
    double const c = (p.x - f.origin_x) / f.resolution, r = (p.y - f.origin_y) / f.resolution;
    viewer.addArrow(f.toInt(c), f.toInt(r), f.toInt(f.toInt(c) + 30.0 * std::cos(p.theta)),
                    f.toInt(f.toInt(r) + 30.0 * std::sin(p.theta)));
}

// Last step of both views: it must run after all map content is painted, because the flip applies
// to the canvas as it stands. With no_show set, the finished image simply stays in the viewer.
template <typename Viewer>
void locViewEnding(Viewer& viewer, std::string const& text, int text_x, std::string const& window, bool no_show,
                   int delay_ms) {
    viewer.flipud();
    // Added after the flip, so the caption is not mirrored and its position counts in the flipped
    // image.
    viewer.addText(text, text_x, 27, 1.2, 14);
    if (!no_show) viewer.show(delay_ms, window, 0);
}

// This overload pair lets the templates below paint either grid: the viewer and map types pick the
// call. GridMap cells are doubles, GridMapProb cells are bytes, hence the different second
// arguments.
void locViewPaint(CvViewer& viewer, GridMap const& map) { viewer.addMat(map.cells, 255.0); }
void locViewPaint(CvViewerCompact& viewer, GridMapProb const& map) { viewer.addMat(map, 0.0); }

// Common body of the plain and global views. A null second list selects the plain view; a given
// one, even when empty, also forces the pose to be drawn. Later items cover earlier ones, so the
// map has to come first and the pose last.
template <typename Viewer, typename Map>
void locViewPlain(Viewer& viewer, Map const& map, RobotPose const& pose, PointList const& scan, PointList const* second,
                  std::vector<RobotPose> const& particles, std::string const& text, std::string const& window,
                  bool no_show, int delay_ms, bool nearest) {
    // The frame comes from the map actually painted. A cut-out with its own origin therefore lines
    // up with the unchanged map-frame pose and particles.
    LocViewFrame const f{map.originX, map.originY, map.resolution, nearest};
    locViewPaint(viewer, map);
    for (auto const& p : particles) locViewArrow(viewer, p, f);
    viewer.addPoints(locViewPixels(scan, pose, f), 1, 255, 0, 0);
    if (second) viewer.addPoints(locViewPixels(*second, pose, f), 1, 0, 255, 0);
    // The plain view's sentinel (-10000 or below in both coordinates) means "no pose".
    if (second || pose.x > -10000 || pose.y > -10000) {
        locViewArrow(viewer, pose, f);
        viewer.addPoint(f.col(pose.x), f.row(pose.y), 5, 255, 0, 0);
    }
    locViewEnding(viewer, text, 5, window, no_show, delay_ms);
}

// Common body of both vision views. Map lines, map points and particles are already in the map
// frame and only become pixels; observed lines, observed points and the scan go through the pose
// first. Unlike the plain view, it draws the pose without an arrow and without testing for a
// missing pose.
template <typename Viewer, typename Map>
void locViewVision(Viewer& viewer, Map const& map, RobotPose const& pose, PointList const& scan,
                   std::vector<RobotPose> const& particles, std::string const& text,
                   std::vector<VisionLine> const& map_lines, std::vector<VisionLine> const& observed_lines,
                   PointList const& map_points, PointList const& observed_points, std::string const& window,
                   bool no_show, int delay_ms) {
    LocViewFrame const f{map.originX, map.originY, map.resolution, true};
    locViewPaint(viewer, map);
    for (auto const& l : map_lines) viewer.addLine(f.col(l.x1), f.row(l.y1), f.col(l.x2), f.row(l.y2), 2, 0, 0, 255);
    for (auto const& p : map_points) viewer.addPoint(f.col(p.x), f.row(p.y), 1, 200, 255, 100);
    for (auto const& p : particles) locViewArrow(viewer, p, f);
    viewer.addPoint(f.col(pose.x), f.row(pose.y), 3, 255, 0, 0);
    // Both ends go through the same rigid transform, so a line keeps its length and its angle to
    // the scan until the ends are rounded to pixels.
    for (auto const& l : observed_lines) {
        point<double> const a = locViewProject(point<double>(l.x1, l.y1), pose);
        point<double> const b = locViewProject(point<double>(l.x2, l.y2), pose);
        viewer.addLine(f.col(a.x), f.row(a.y), f.col(b.x), f.row(b.y), 2, 255, 0, 255);
    }
    for (auto const& p : observed_points) {
        point<double> const q = locViewProject(p, pose);
        viewer.addPoint(f.col(q.x), f.row(q.y), 5, 255, 255, 255);
    }
    // The scan is painted last and so stays visible over lines and points that share its pixels.
    viewer.addPoints(locViewPixels(scan, pose, f), 1, 0, 200, 200);
    locViewEnding(viewer, text, 10, window, no_show, delay_ms);
}

// The limit is in cells: at resolution 0.05 both sides need 1600. A 100 m x 50 m map is thus drawn
// whole. The resolution test comes first, which keeps zero out of the divisions and out of cutMap.
// A map that passes is wider than the 60 m square, so the Auto cuts need no padding.
bool locViewNeedsCut(GridMapProb const& map) {
    return map.resolution > 0 && map.width >= 80.0 / map.resolution && map.height >= 80.0 / map.resolution;
}

}  // namespace

void cvDebugViewFlipud(CvViewer& viewer, GridMap const& map, RobotPose const& pose, PointList const& scan,
                       std::vector<RobotPose> const& particles, std::string const& text, std::string const& window,
                       bool no_show, int delay_ms) {
    // The null list selects the plain form, where the pose may be left out; the last argument
    // selects the truncating rule.
    locViewPlain(viewer, map, pose, scan, nullptr, particles, text, window, no_show, delay_ms, false);
}

void cvDebugViewFlipud(CvViewerCompact& viewer, GridMapProb const& map, RobotPose const& pose, PointList const& scan,
                       std::vector<RobotPose> const& particles, std::string const& text, std::string const& window,
                       bool no_show, int delay_ms) {
    locViewPlain(viewer, map, pose, scan, nullptr, particles, text, window, no_show, delay_ms, false);
}

// Truncating rule here, while the compact overload below rounds: a point at 2.6 cells is drawn in
// column 2 here and in column 3 there.
void cvDebugViewGlobalFlipud(CvViewer& viewer, GridMap const& map, RobotPose const& pose, PointList const& scan,
                             PointList const& second, std::vector<RobotPose> const& particles, std::string const& text,
                             std::string const& window, bool no_show, int delay_ms) {
    locViewPlain(viewer, map, pose, scan, &second, particles, text, window, no_show, delay_ms, false);
}

void cvDebugViewGlobalFlipud(CvViewerCompact& viewer, GridMapProb const& map, RobotPose const& pose,
                             PointList const& scan, PointList const& second, std::vector<RobotPose> const& particles,
                             std::string const& text, std::string const& window, bool no_show, int delay_ms) {
    locViewPlain(viewer, map, pose, scan, &second, particles, text, window, no_show, delay_ms, true);
}

// There is no rule to pass on here: the shared body fixes the nearest-cell rule for both vision
// overloads.
void cvDebugViewVision(CvViewer& viewer, GridMap const& map, RobotPose const& pose, PointList const& scan,
                       std::vector<RobotPose> const& particles, std::string const& text,
                       std::vector<VisionLine> const& map_lines, std::vector<VisionLine> const& observed_lines,
                       PointList const& map_points, PointList const& observed_points, std::string const& window,
                       bool no_show, int delay_ms) {
    locViewVision(viewer, map, pose, scan, particles, text, map_lines, observed_lines, map_points, observed_points,
                  window, no_show, delay_ms);
}

void cvDebugViewVision(CvViewerCompact& viewer, GridMapProb const& map, RobotPose const& pose, PointList const& scan,
                       std::vector<RobotPose> const& particles, std::string const& text,
                       std::vector<VisionLine> const& map_lines, std::vector<VisionLine> const& observed_lines,
                       PointList const& map_points, PointList const& observed_points, std::string const& window,
                       bool no_show, int delay_ms) {
    locViewVision(viewer, map, pose, scan, particles, text, map_lines, observed_lines, map_points, observed_points,
                  window, no_show, delay_ms);
}

// Chooses between the whole map and the cut-out, then hands over to the plain view; everything but
// the map is passed on unchanged.
void cvDebugViewFlipudAuto(CvViewerCompact& viewer, GridMapProb const& map, RobotPose const& pose,
                           PointList const& scan, std::vector<RobotPose> const& particles, std::string const& text,
                           std::string const& window, bool no_show, int delay_ms) {
    if (!locViewNeedsCut(map)) {
        cvDebugViewFlipud(viewer, map, pose, scan, particles, text, window, no_show, delay_ms);
        return;
    }
    // The cut is a temporary that lives until the call returns, which is long enough for drawing.
    // 30 is half the side in metres, so a map at resolution 0.05 gives a canvas of 1200 x 1200
    // cells.
    cvDebugViewFlipud(viewer, cutMap(map, pose, 30), pose, scan, particles, text, window, no_show, delay_ms);
}

void cvDebugViewGlobalFlipudAuto(CvViewerCompact& viewer, GridMapProb const& map, RobotPose const& pose,
                                 PointList const& scan, PointList const& second,
                                 std::vector<RobotPose> const& particles, std::string const& text,
                                 std::string const& window, bool no_show, int delay_ms) {
    // Small maps, and maps with a resolution of zero or less, take this branch and are never cut.
    if (!locViewNeedsCut(map)) {
        cvDebugViewGlobalFlipud(viewer, map, pose, scan, second, particles, text, window, no_show, delay_ms);
        return;
    }
    cvDebugViewGlobalFlipud(viewer, cutMap(map, pose, 30), pose, scan, second, particles, text, window, no_show,
                            delay_ms);
}

void cvDebugViewVisionAuto(CvViewerCompact& viewer, GridMapProb const& map, RobotPose const& pose,
                           PointList const& scan, std::vector<RobotPose> const& particles, std::string const& text,
                           std::vector<VisionLine> const& map_lines, std::vector<VisionLine> const& observed_lines,
                           PointList const& map_points, PointList const& observed_points, std::string const& window,
                           bool no_show, int delay_ms) {
    if (!locViewNeedsCut(map)) {
        cvDebugViewVision(viewer, map, pose, scan, particles, text, map_lines, observed_lines, map_points,
                          observed_points, window, no_show, delay_ms);
        return;
    }
    // Map lines and points may lie outside the cut. They are still converted with the cut's origin
    // and handed to the viewer with pixels outside the canvas.
    cvDebugViewVision(viewer, cutMap(map, pose, 30), pose, scan, particles, text, map_lines, observed_lines, map_points,
                      observed_points, window, no_show, delay_ms);
}

// The resolution must be above 0, since it divides here. The square is built from whole cells: a
// half size of 30 m at 0.05 gives half = 600 and side = 1200.
GridMapProb cutMap(GridMapProb const& map, RobotPose const& pose, double half_size) {
    int const half = static_cast<int>(std::round(half_size / map.resolution));
    int const side = 2 * half;
    // Finds the inclusive cell range of one axis. With side 1200 and extent 1600, centre 300 would
    // start at -300 and becomes 0 to 1199.
    auto span = [side](int centre, int extent, int& first, int& last) {
        first = centre - side / 2;
        if (first < 0) first = 0;
        last = first + side - 1;
        // Past the far border the range slides back at full length: centre 1500 gives 900 to 2099,
        // which becomes 400 to 1599.
        if (last >= extent) {
            first = extent - side;
            last = extent - 1;
        }
        // A map narrower than the square: its own cells from the start.
        if (first < 0) first = 0;
    };
    int c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    // The centre cell follows the nearest-cell rule. Columns are bounded by the width and rows by
    // the height, so each axis shifts on its own.
    span(static_cast<int>(std::round((pose.x - map.originX) / map.resolution)), map.width, c0, c1);
    span(static_cast<int>(std::round((pose.y - map.originY) / map.resolution)), map.height, r0, r1);
    GridMapProb out;
    // Moving the origin by whole cells keeps the cut aligned with the map: cell (j, i) of the cut
    // is cell (r0 + j, c0 + i) of the map. With origin -10, c0 = 400 and resolution 0.05 the new
    // origin is 10.
    out.originX = map.originX + c0 * map.resolution;
    out.originY = map.originY + r0 * map.resolution;
    out.resolution = map.resolution;
    out.height = side;
    out.width = side;
    // Filled with zeros first, so that cells the copy below does not reach read 0.
    out.cells.assign(static_cast<size_t>(side), std::vector<uint8_t>(static_cast<size_t>(side), 0));
    // The bounds cover the range, the output side and the rows really present. For 1000 rows and
    // side 1200 the range is 0 to 999, and the last 200 output rows stay 0.
    for (int j = 0; j <= r1 - r0 && j < side && r0 + j < static_cast<int>(map.cells.size()); ++j) {
        auto const& src = map.cells[static_cast<size_t>(r0 + j)];
        for (int i = 0; i <= c1 - c0 && i < side && c0 + i < static_cast<int>(src.size()); ++i)
            out.cells[static_cast<size_t>(j)][static_cast<size_t>(i)] = src[static_cast<size_t>(c0 + i)];
    }
    return out;
}

}  // namespace yqind_libs
