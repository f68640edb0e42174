// Navigation utilities, debug view: one frame of the navigation picture into a window and a video.
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <sstream>

#include <unistd.h>

#include "algo/foundation/cv_viewer_compact.h"
#include "algo/foundation/file_funtions.h"
#include "algo/navigation/nav_utils.h"

namespace algo {

namespace {

struct NavViewState {
    // Guards the other members; the functions that touch them hold it for the whole access.
    std::mutex lock;
    std::string logFolder;  // empty: beside the program
    std::string videoPath;  // fixed by the first frame
    CvViewerCompact viewer;
};

NavViewState& navView() {
    // Built on the first call and shared by all callers in the process; the language makes this
    // first construction thread-safe.
    static NavViewState state;
    return state;
}

std::string navProgramLogFolder() {
    char buf[4096];
    // readlink does not end the text with a zero byte, so the string below is built from the
    // returned length.
    ssize_t const n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    // If the link to the running program cannot be read, the folder is taken relative to the
    // working directory.
    if (n <= 0) return "../log";
    std::string const exe(buf, static_cast<std::size_t>(n));
    return extractPath(exe) + "/../log";
}

// The cells of `map` within half of `size` of the pose (clamped to the map).
GridMapProb navCrop(GridMapProb const& map, orientedpoint<double, double> const& pose, double size) {
    // Without a usable resolution or size there is nothing to cut by, so the whole map is
    // returned.
    if (!(map.resolution > 0.0) || !(size > 0.0)) return map;
    auto clampIndex = [](double v, int n) {
        // Limited before the conversion, so a pose far off the map cannot overflow the int; both
        // ends then meet at the same border and the cut has no width.
        return static_cast<int>(std::min(std::max(v, 0.0), static_cast<double>(n)));
    };
    // The start rounds down and the end rounds up, and the end is exclusive. With origin 0,
    // resolution 0.5, pose.x 5.2 and size 4 the columns run from 6 to 15, so the width is 9.
    int const c0 = clampIndex(std::floor((pose.x - size / 2 - map.origin.x) / map.resolution), map.width);
    int const c1 = clampIndex(std::ceil((pose.x + size / 2 - map.origin.x) / map.resolution), map.width);
    int const r0 = clampIndex(std::floor((pose.y - size / 2 - map.origin.y) / map.resolution), map.height);
    int const r1 = clampIndex(std::ceil((pose.y + size / 2 - map.origin.y) / map.resolution), map.height);
    GridMapProb out;
    out.resolution = map.resolution;
    // The origin moves by whole cells, so each kept cell stays at its place in the map frame; in
    // the example above it becomes 3.
    out.origin = point<double>(map.origin.x + c0 * map.resolution, map.origin.y + r0 * map.resolution);
    out.width = c1 - c0;
    out.height = r1 - r0;
    for (int r = r0; r < r1 && r < static_cast<int>(map.cells.size()); ++r) {
        auto const& row = map.cells[r];
        std::vector<uint8_t> cut(static_cast<std::size_t>(out.width), 0);
        // A source row shorter than the map's width leaves the rest of the cut row at 0.
        for (int c = c0; c < c1 && c < static_cast<int>(row.size()); ++c) cut[c - c0] = row[c];
        out.cells.push_back(std::move(cut));
    }
    return out;
}

}  // namespace

void setNavViewLogFolder(std::string const& folder) {
    std::lock_guard<std::mutex> guard(navView().lock);
    // Takes effect if set before the first frame; afterwards the video path is already fixed and
    // is not built again.
    navView().logFolder = folder;
}

std::string navViewVideoPath() {
    // The path is returned as a copy made under the lock, and is empty until the first frame.
    std::lock_guard<std::mutex> guard(navView().lock);
    return navView().videoPath;
}

void cvView(GridMapProb const& map, RobotShapeRect const& shape, PointList const& scan1, PointList const& scan2,
            PointList const& scan3, std::vector<RobotState> const& path, orientedpoint<double, double> const& pose,
            RobotSpeed const& cmdSpeed, RobotSpeed const& actualSpeed, point<double> const& markerA,
            point<double> const& markerB, point<double> const& markerC, point<double> const& markerD,
            bool showMarkersABC, bool showMarkerD, PointList const& linePoints, std::string const& caption, bool crop,
            double cropSize, int wait, std::string const& windowName) {
    NavViewState& st = navView();
    // Held for the whole frame, including the wait in the window, so other frames and the two
    // functions above block until it ends. The mutex is not recursive: calling either of them from
    // within this function would deadlock.
    std::lock_guard<std::mutex> guard(st.lock);
    if (st.videoPath.empty()) {
        std::string const folder = st.logFolder.empty() ? navProgramLogFolder() : st.logFolder;
        std::time_t const now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::ostringstream name;
        // The numbers are not padded with zeros, so minute 5 ends the name with _5. tm_year counts
        // from 1900 and tm_mon from 0, hence the additions.
        name << folder << "/nav" << local.tm_year + 1900 << "-" << local.tm_mon + 1 << "-" << local.tm_mday << "_"
             << local.tm_hour << "_" << local.tm_min << ".avi";
        // Stored before the folder is created, so a failure there is reported once and not tried
        // again on later frames; drawing goes on regardless.
        st.videoPath = name.str();
        try {
            createDir(folder);
        } catch (std::exception const& e) {
            std::cerr << "Navigation view: cannot create " << folder << ": " << e.what() << std::endl;
        }
    }
    // Everything below uses the origin and resolution of `view`, not of `map`, so pixels match the
    // cut picture.
    GridMapProb const view = crop ? navCrop(map, pose, cropSize) : map;
    CvViewerCompact& v = st.viewer;
    v.addMat(view, 0.99, 1);
    if (v.getCvMat().empty()) return;  // an empty map gives no frame

    // The outline is sampled at one point per cell of the view.
    for (auto const& p : generateRobotPoints(pose, shape, view.resolution)) v.addPoint(p, 0, 255, 0, 0);
    // The three scans and markers A to C are relative to the robot and pass through this
    // transform. The path, marker D and the line points are drawn as given, in the map frame.
    auto world = [&pose](point<double> const& p) {
        orientedpoint<double, double> const w = absoluteSum(pose, orientedpoint<double, double>(p.x, p.y, 0.0));
        return point<double>(w.x, w.y);
    };
    for (auto const& p : scan1) v.addPoint(world(p), 0, 255, 0, 0);
    for (auto const& p : scan2) v.addPoint(world(p), 0, 0, 255, 0);
    for (auto const& p : scan3) v.addPoint(world(p), 0, 255, 255, 255);
    auto pixel = [&view](double x, double y) {
        return cv::Point(static_cast<int>(std::trunc((x - view.origin.x) / view.resolution)),
                         static_cast<int>(std::trunc((y - view.origin.y) / view.resolution)));
    };
    // Starts at 1 because each step joins a state to the one before; a path with fewer than two
    // states draws nothing.
    for (std::size_t i = 1; i < path.size(); ++i) {
        cv::Point const a = pixel(path[i - 1].x, path[i - 1].y), b = pixel(path[i].x, path[i].y);
        v.addLine(a.x, a.y, b.x, b.y, 1, 255, 255, 0);
    }
    v.addPose(pose);
    if (showMarkersABC) {
        v.addPoint(world(markerA), 1, 0, 0, 255);
        v.addPoint(world(markerB), 1, 255, 255, 0);
        v.addPoint(world(markerC), 1, 184, 134, 11);
    }
    if (showMarkerD) v.addPoint(markerD, 1, 0, 255, 0);
    // The line is drawn for exactly two points; any other number is ignored.
    if (linePoints.size() == 2) {
        cv::Point const a = pixel(linePoints[0].x, linePoints[0].y), b = pixel(linePoints[1].x, linePoints[1].y);
        v.addLine(a.x, a.y, b.x, b.y, 2, 255, 0, 0);
    }
    // Image rows run downward while map y runs upward, so the drawing is turned over here. The
    // texts come after it, otherwise they would be upside down.
    v.flipud();
    std::ostringstream cmd, act;
    cmd << "cmdVel:" << cmdSpeed.vx << " " << cmdSpeed.w;
    act << "actualVel:" << actualSpeed.vx << " " << actualSpeed.w;
    v.addText(cmd.str(), 10, 37, 0.7, 12);
    v.addText(act.str(), 10, 57, 0.7, 12);
    v.addText(caption, 10, 17, 0.7, 12);
    char const* display = std::getenv("DISPLAY");
    // Without a display the window is skipped, but the frame still goes to the video, so this also
    // runs on a machine with no screen.
    if (display != nullptr && display[0] != '\0') v.show(wait, windowName);
    v.writeToVideo(st.videoPath);
}

}  // namespace algo
