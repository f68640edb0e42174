/*
 * Draws maps, poses, scans and segments on a viewer and then shows, records or saves the picture.
 * The map goes in first and overlays on top of it; the flip comes after them and the text last, so
 * the text is not mirrored. Pose markers are converted to pixels here from the map's origin and
 * resolution, while points are handed over in map coordinates. Views that cut a window from a
 * large map must therefore use that window for the picture and the markers alike. The video path
 * and the image counter are shared by the whole process.
 */
#include "algo/foundation/utils_cv_show.h"

#include "algo/foundation/cv_plot_compact.h"
#include "algo/foundation/file_funtions.h"

#include <atomic>
#include <cmath>
#include <iostream>
#include <mutex>

YQ_ALGO_BEGIN

namespace {

bool hasPose(orientedpoint<double, double> const& pose)
{
    return pose.x > -10000 || pose.y > -10000;
}

// Rotates first and then shifts: the point (1, 0) at the pose (1, 2, pi/2) lands on (1, 3).
point<double> moveByPose(point<double> const& p, orientedpoint<double, double> const& pose)
{
    double const c = std::cos(pose.theta);
    double const s = std::sin(pose.theta);
    return point<double>(pose.x + p.x * c - p.y * s, pose.y + p.x * s + p.y * c);
}

int truncPixel(double v)
{
    // The bound is tested before the cast because converting a double outside int's range is
    // undefined; NaN fails the test too and gives -1. The cast cuts towards zero, so 3.9 becomes 3
    // and -0.5 becomes 0.
    return std::fabs(v) < 1.0e9 ? static_cast<int>(v) : -1;
}

// Square window of the map around the pose: 2k cells a side with k = round(half / resolution), kept
// inside the map; the map must be at least 2k cells in both directions.
GridMapProb subMapWindow(GridMapProb const& map, orientedpoint<double, double> const& pose, double half)
{
    // A half width of 25 m at 0.05 m per cell gives k = 500, a window of 1000 by 1000 cells.
    int const k = static_cast<int>(std::lround(half / map.resolution));
    int const size = 2 * k;
    // First cell of the window along one axis. With 1200 cells of 0.05 m, origin 0 and size 1000,
    // a pose at 55 m is cell 1100, start 600, pulled back to 200; a pose at 10 m gives -300,
    // raised to 0. The lower clamp runs last, so the start cannot end up negative.
    auto startOf = [&](double v, double origin, int extent) {
        long long start = std::llround((v - origin) / map.resolution) - k;
        if (start + size > extent) {
            start = extent - size;
        }
        if (start < 0) {
            start = 0;
        }
        return static_cast<int>(start);
    };
    int const c0 = startOf(pose.x, map.origin.x, map.width);
    int const r0 = startOf(pose.y, map.origin.y, map.height);
    GridMapProb window;
    window.resolution = map.resolution;
    // The origin moves with the cut, so map coordinates still hit the same cells: a start of 200
    // cells at 0.05 m shifts it by 10 m.
    window.origin = point<double>(map.origin.x + c0 * map.resolution, map.origin.y + r0 * map.resolution);
    window.width = size;
    window.height = size;
    window.cells.assign(size, std::vector<uint8_t>(size, 0));
    // The bounds come from the real row and column counts as well as from the window size; cells
    // without a source keep the 0 set above.
    for (int r = 0; r < size && r0 + r < static_cast<int>(map.cells.size()); ++r) {
        auto const& src = map.cells[r0 + r];
        for (int c = 0; c < size && c0 + c < static_cast<int>(src.size()); ++c) {
            window.cells[r][c] = src[c0 + c];
        }
    }
    return window;
}

void finishView(CvViewerCompact& viewer, std::string const& text, std::string const& windowName, bool noWindow,
                int wait)
{
    // Grid rows grow with y while image rows grow downwards, so the flip puts +y at the top. It
    // must follow all drawing in grid rows and precede the text.
    viewer.flipud();
    viewer.addText(text, 5, 27, 1.2, 14);
    if (!noWindow) {
        viewer.show(wait, windowName);
    }
}

// The pose as the segment and static-point views draw it: rounded pixel, a 30-pixel arrow, a circle.
void drawRoundedPose(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose)
{
    // Written as a negation so that NaN is refused along with zero and negative resolutions,
    // before anything divides by it.
    if (!(map.resolution > 0)) {
        return;
    }
    // Rounds to the nearest cell, where add2Viewer cuts off the fraction: a position of 10.7 cells
    // is drawn at 11 here and at 10 there. truncPixel then only guards the range.
    double const cd = std::round((pose.x - map.origin.x) / map.resolution);
    double const rd = std::round((pose.y - map.origin.y) / map.resolution);
    int const c = truncPixel(cd);
    int const r = truncPixel(rd);
    viewer.addArrow(c, r, c + static_cast<int>(std::lround(30 * std::cos(pose.theta))),
                    r + static_cast<int>(std::lround(30 * std::sin(pose.theta))));
    viewer.addPoint(c, r, 5, 255, 0, 0);
}

}  // namespace

// Linear search by code. An unknown code leaves all four outputs untouched, so a caller has to
// preset them, as cvViewFlipudScans does.
void colorById(int code, std::string& name, int& red, int& green, int& blue)
{
    struct Entry {
        int code;
        char const* name;
        int r, g, b;
    };
    static Entry const table[] = {
        {0, "未知激光", 255, 99, 71},       {1, "前激光", 255, 102, 0},
        {2, "后激光", 34, 139, 34},         {3, "左激光", 128, 0, 0},
        {4, "左前激光", 138, 43, 226},      {5, "左后激光", 244, 164, 96},
        {6, "右激光", 210, 180, 140},       {7, "右前激光", 173, 255, 47},
        {8, "右后激光", 255, 0, 255},       {9, "顶部激光", 0, 255, 0},
        {10, "负重识别激光", 0, 255, 51},   {-20, "点激光", 85, 26, 139},
        {-9, "顶部深度相机", 153, 0, 204},  {-8, "右后深度相机", 218, 112, 214},
        {-7, "右前深度相机", 0, 51, 0},     {-6, "右深度相机", 0, 102, 51},
        {-5, "左后深度相机", 0, 0, 139},    {-4, "左前深度相机", 112, 128, 144},
        {-3, "左深度相机", 0, 191, 255},    {-2, "后深度相机", 47, 79, 79},
        {-1, "前深度相机", 64, 224, 208},
    };
    for (auto const& e : table) {
        if (e.code == code) {
            name = e.name;
            red = e.r;
            green = e.g;
            blue = e.b;
            return;
        }
    }
}

void add2Viewer(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose)
{
    if (!(map.resolution > 0)) {
        return;
    }
    int const c = truncPixel((pose.x - map.origin.x) / map.resolution);
    int const r = truncPixel((pose.y - map.origin.y) / map.resolution);
    // The tip is computed from the already truncated start cell, so the arrow's length does not
    // depend on where in the cell the pose lies. The circle sets this pose apart from those of a
    // list, which get arrows only.
    viewer.addArrow(c, r, truncPixel(c + 20 * std::cos(pose.theta)), truncPixel(r + 20 * std::sin(pose.theta)));
    viewer.addPoint(c, r, 5, 255, 0, 0);
}

void add2Viewer(CvViewerCompact& viewer, GridMapProb const& map, PoseList const& poses)
{
    if (!(map.resolution > 0)) {
        return;
    }
    for (auto const& pose : poses) {
        int const c = truncPixel((pose.x - map.origin.x) / map.resolution);
        int const r = truncPixel((pose.y - map.origin.y) / map.resolution);
        viewer.addArrow(c, r, truncPixel(c + 20 * std::cos(pose.theta)), truncPixel(r + 20 * std::sin(pose.theta)));
    }
}

// Points are relative to the pose and are moved into the map's frame here; no pixel conversion
// takes place, which is why the map is not needed.
void add2Viewer(CvViewerCompact& viewer, GridMapProb const& /*map*/, orientedpoint<double, double> const& pose,
                PointList const& points, int red, int green, int blue)
{
    PointList moved;
    moved.reserve(points.size());
    for (auto const& p : points) {
        moved.push_back(moveByPose(p, pose));
    }
    viewer.addPoints(moved, 1, red, green, blue);
}

void cvViewFlipud(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                  PointList const& points, PoseList const& poses, std::string const& text,
                  std::string const& windowName, bool noWindow, int wait)
{
    // Later drawing covers earlier drawing: the map lies at the bottom, then the pose list, the
    // points and finally the current pose.
    viewer.addMat(map, 0.9, 1);
    add2Viewer(viewer, map, poses);
    add2Viewer(viewer, map, pose, points, 255, 0, 0);
    if (hasPose(pose)) {
        add2Viewer(viewer, map, pose);
    }
    finishView(viewer, text, windowName, noWindow, wait);
}

void cvViewFlipudScans(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                       std::vector<ScanView> const& scans, PoseList const& poses, std::string const& text,
                       std::string const& windowName, bool noWindow, int wait)
{
    viewer.addMat(map, 0.9, 1);
    add2Viewer(viewer, map, poses);
    for (auto const& s : scans) {
        if (s.scan == nullptr) {
            continue;
        }
        // Codes outside the sensor table keep the single-scan colour.
        std::string name;
        // Declared inside the loop so that a scan with an unknown code gets this default and not
        // the colour of the scan before it.
        int r = 255, g = 0, b = 0;
        colorById(s.location, name, r, g, b);
        add2Viewer(viewer, map, pose, *s.scan, r, g, b);
    }
    if (hasPose(pose)) {
        add2Viewer(viewer, map, pose);
    }
    finishView(viewer, text, windowName, noWindow, wait);
}

void cvView2Flipud(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                   PointList const& points, PointList const& points2, PoseList const& poses,
                   std::string const& text, std::string const& windowName, bool noWindow, int wait)
{
    viewer.addMat(map, 0.9, 1);
    add2Viewer(viewer, map, poses);
    add2Viewer(viewer, map, pose, points, 255, 0, 0);
    add2Viewer(viewer, map, pose, points2, 0, 255, 0);
    add2Viewer(viewer, map, pose);
    finishView(viewer, text, windowName, noWindow, wait);
}

GridMapProb viewWindow(GridMapProb const& map, orientedpoint<double, double> const& pose)
{
    // Cuts only when the map spans at least 50 m both ways, for example 1000 cells each at 0.05 m;
    // otherwise the whole map is copied. The resolution is tested first, so the divisions are not
    // reached with zero.
    if (map.resolution > 0 && map.width >= 50 / map.resolution && map.height >= 50 / map.resolution) {
        return subMapWindow(map, pose, 25);
    }
    return map;
}

void cvViewFlipudAuto(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                      PointList const& points, PoseList const& poses, std::string const& text,
                      std::string const& windowName, bool noWindow, int wait)
{
    // The window stands in for the map during the whole call, so the pose markers are computed
    // from its shifted origin.
    cvViewFlipud(viewer, viewWindow(map, pose), pose, points, poses, text, windowName, noWindow, wait);
}

void cvView2FlipudAuto(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                       PointList const& points, PointList const& points2, PoseList const& poses,
                       std::string const& text, std::string const& windowName, bool noWindow, int wait)
{
    cvView2Flipud(viewer, viewWindow(map, pose), pose, points, points2, poses, text, windowName, noWindow, wait);
}

void showLaserSegSpans(CvViewerCompact& viewer, orientedpoint<double, double> const& pose, GridMapProb const& map,
                       std::vector<SegmentSpan> const& segments, PointList const& points, std::string const& text,
                       std::string const& windowName, bool noWindow, int wait)
{
    GridMapProb const window = viewWindow(map, pose);
    viewer.addMat(window, 0.99, 1);
    drawRoundedPose(viewer, window, pose);
    static int const colors[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 255, 255}};
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto const& s = segments[i];
        // Both indices must lie inside points, or the span is skipped. Their order does not matter
        // here, as only the two end points are joined by a line.
        if (s.start_index < 0 || s.end_index < 0 || s.start_index >= static_cast<int>(points.size()) ||
            s.end_index >= static_cast<int>(points.size())) {
            continue;
        }
        // The colour follows the position in the list, and skipped spans count too: spans 0 and 3
        // share a colour even when span 1 was left out.
        auto const& c = colors[i % 3];
        viewer.addLine(moveByPose(points[s.start_index], pose), moveByPose(points[s.end_index], pose), 2, c[0], c[1],
                       c[2]);
    }
    finishView(viewer, text, windowName, noWindow, wait);
}

// Returns how many of the compared points have flag 0; these get a different colour from the rest.
// The frame is appended to a video instead of being shown, so the window arguments have no effect.
int showStaticPoints(CvViewerCompact& viewer, orientedpoint<double, double> const& pose, GridMapProb const& map,
                     PointList const& points, std::vector<int> const& flags, std::string const& text,
                     std::string const& /*windowName*/, bool /*noWindow*/, int /*wait*/)
{
    GridMapProb const window = viewWindow(map, pose);
    viewer.addMat(window, 0.99, 1);
    drawRoundedPose(viewer, window, pose);
    int dynamicCount = 0;
    // Points without a flag, or flags without a point, are neither drawn nor counted.
    std::size_t const n = std::min(points.size(), flags.size());
    for (std::size_t i = 0; i < n; ++i) {
        point<double> const p = moveByPose(points[i], pose);
        if (flags[i] != 0) {
            viewer.addPoint(p, 1, 0, 0, 255);
        } else {
            viewer.addPoint(p, 1, 255, 0, 0);
            ++dynamicCount;
        }
    }
    viewer.flipud();
    viewer.addText(text, 5, 27, 1.2, 14);

    static std::once_flag once;
    static std::string videoPath;
    // The first call fixes the file name, so later frames of the process go to the same video. The
    // folder error is caught inside because an exception leaving call_once would keep the flag
    // unset and repeat the block on the next call.
    std::call_once(once, [] {
        videoPath = "../log/loc_debug/laser_static_point" + createFilenameByTime() + ".avi";
        try {
            createDir(extractPath(videoPath));
        } catch (std::exception const& e) {
            std::cout << "Cannot create the folder of " << videoPath << ": " << e.what() << std::endl;
        }
    });
    viewer.writeToVideo(videoPath);
    return dynamicCount;
}

int showNormalSpans(PointList const& points, PointList const& segPoints, std::vector<SegmentSpan> const& segments,
                    std::vector<double> const& normalAngles, std::string const& windowName, bool show, int wait)
{
    PointList normals;
    normals.reserve(normalAngles.size());
    int valid = 0;
    // An angle that is not >= 0 means no normal, yet it still adds a zero vector so that
    // normals[i] stays matched to points[i]. Angles {0, -1} give (1, 0) and (0, 0) with valid = 1.
    for (double a : normalAngles) {
        if (a >= 0) {
            normals.emplace_back(std::cos(a), std::sin(a));
            ++valid;
        } else {
            normals.emplace_back(0.0, 0.0);
        }
    }
    CvPlotCompact plot;
    plot.setResolution(0.005);
    // The binding takes Range2D's members in declaration order, so reordering them there would
    // swap the limits here. An empty list gives zeros, which the 1 m margin widens to -1 .. 1.
    auto const [xmin, xmax, ymin, ymax] = boundingRange(points);
    plot.setRange(xmin - 1, xmax + 1, ymin - 1, ymax + 1);
    plot.plot(points, false, 7);
    plot.plotNormal(points, normals, 2, 0.2);
    plot.plotPose(orientedpoint<double, double>(0, 0, 0), 0);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto const& s = segments[i];
        // The end may not precede the start here, because the span is copied as an iterator range.
        // The indices refer to segPoints, not to points.
        if (s.start_index < 0 || s.end_index < s.start_index || s.end_index >= static_cast<int>(segPoints.size())) {
            continue;
        }
        // end_index is inclusive, hence the + 1: a span 2 .. 4 copies three points.
        PointList const part(segPoints.begin() + s.start_index, segPoints.begin() + s.end_index + 1);
        plot.plot(part, true, static_cast<int>(i % 6));
    }
    plot.flipud();
    plot.addText("Scan/Normal/Seg " + std::to_string(points.size()) + " " + std::to_string(valid) + " " +
                     std::to_string(segments.size()),
                 5, 60, 4, 12);
    // Atomic, so that calls on different threads get different file names; numbering begins at 0
    // in each process.
    static std::atomic<int> counter{0};
    std::string const path = "./log/loc_debug/Split/normals_" + std::to_string(counter++) + ".png";
    // A failed save is only reported, so the plot can still be shown and the count returned.
    try {
        plot.saveImage(path);
    } catch (std::exception const& e) {
        std::cout << "Cannot write " << path << ": " << e.what() << std::endl;
    }
    if (show) {
        plot.show(wait, windowName);
    }
    return valid;
}

YQ_ALGO_END
