// The scan matcher's debug views: process-wide canvases and videos of the match and of its segments.
#include <cmath>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "basic/cv_viewer.h"
#include "basic/logger.h"
#include "basic/utils.h"
#include "loc/observe_model_segs.h"
#include "nav/scan_match.h"

namespace yqind_libs {

namespace {

// Counted in map cells, not metres, so the arrow scales with the grid: at 0.05 m per cell it spans
// 1.5 m.
constexpr int kScanViewArrowPixels = 30;
constexpr double kScanViewMatchedSegment = 0.9;  // likelihood and trust both at least this

// What all matchers of the process share. A view's canvas and path are made on its first call and kept
// until closeDebugViews.
struct ScanMatchViewState {
    // Held by a view from setup to the last recorded frame, and by closeDebugViews, so a canvas
    // cannot be reset while another thread draws on it. It is not recursive: the helpers below
    // rely on the caller holding it and must not take it again.
    std::mutex lock;
    // Empty means not taken yet. Both views read the same stamp, so their videos carry the same
    // time even when one view is first called much later.
    std::string stamp;  // local start time of the first view, "Y-M-D_h_m"
    std::unique_ptr<CvViewerCompact> match_canvas;
    std::string match_video;
    // Created together with scan_canvas; only this pointer is tested, so the two must be set and
    // reset as a pair.
    std::unique_ptr<CvViewerCompact> segs_canvas;
    std::unique_ptr<CvViewerCompact> scan_canvas;
    std::string segs_video;
    std::string scan_video;
};

// The state is built on the first call, and the language makes that initialisation thread-safe.
// Callers can therefore fetch it before they take the lock that lives inside it.
ScanMatchViewState& scanMatchViews() {
    static ScanMatchViewState state;
    return state;
}

// Year in four digits, month from 1, no leading zeros: "2024-5-1_9_7".
std::string scanViewStamp() {
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct, where localtime would use a buffer shared by all
    // threads.
    localtime_r(&now, &local);
    return std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) + "-" +
           std::to_string(local.tm_mday) + "_" + std::to_string(local.tm_hour) + "_" + std::to_string(local.tm_min);
}

// Creates the folder of a video; "." (the working folder) is there already. A folder that cannot be made
// is reported and the video then reports its own failure to open: a debug view never throws.
void scanViewMakeFolder(std::string const& folder) {
    if (folder.empty() || folder == ".") return;
    try {
        createDir(folder);
    } catch (std::exception const& e) {
        coutWarn("scanMatch", "cannot create the debug video folder '" + folder + "': " + e.what());
    }
}

// Call with the state's lock held, as it may write the stamp.
std::string const& scanViewStampOf(ScanMatchViewState& state) {
    if (state.stamp.empty()) state.stamp = scanViewStamp();
    return state.stamp;
}

// The world point of a robot-frame point at pose, as a truncated cell (column, row) of the canvas map.
void scanViewCell(CvViewerCompact const& canvas, OrientedPoint const& pose, point<double> const& p, int& col,
                  int& row) {
    // Rotates the point by the pose's heading, then shifts it by the pose's position: for pose (1,
    // 2) turned by 90 degrees, the point (1, 0) ahead of the robot lands at (1, 3).
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    col = truncatedCell(pose.x + c * p.x - s * p.y, canvas.origin_x, canvas.resolution);
    row = truncatedCell(pose.y + s * p.x + c * p.y, canvas.origin_y, canvas.resolution);
}

void scanViewPose(CvViewerCompact& canvas, OrientedPoint const& pose) {
    int const col = truncatedCell(pose.x, canvas.origin_x, canvas.resolution);
    int const row = truncatedCell(pose.y, canvas.origin_y, canvas.resolution);
    // The tip is offset in cells and rounded: a heading of 45 degrees gives 30 * 0.707 = 21.2, so
    // 21 columns and 21 rows. Rows grow with y here because the canvas is flipped only after
    // drawing.
    int const tip_col = col + static_cast<int>(std::lround(kScanViewArrowPixels * std::cos(pose.theta)));
    int const tip_row = row + static_cast<int>(std::lround(kScanViewArrowPixels * std::sin(pose.theta)));
    canvas.addArrow(col, row, tip_col, tip_row);
    canvas.addPoint(col, row, 5, 255, 0, 0);
}

// Draws points first to last, both included. The test against scan.size() cuts an index range that
// runs past the end of the scan.
void scanViewScan(CvViewerCompact& canvas, OrientedPoint const& pose, PointList const& scan, size_t first, size_t last,
                  int r, int g, int b) {
    for (size_t i = first; i <= last && i < scan.size(); ++i) {
        int col = 0, row = 0;
        scanViewCell(canvas, pose, scan[i], col, row);
        canvas.addPoint(col, row, 1, r, g, b);
    }
}

void scanViewShowAndRecord(CvViewerCompact& canvas, std::string const& window, std::string const& video) {
    canvas.show(1, window, 0);
    cv::Mat const img = canvas.getCvMat();
    canvas.writeToVideo(video, img.cols, img.rows);
}

}  // namespace

void scanMatch::showLaserMatch(OrientedPoint const& pose) {
    if (!m_map) return;
    ScanMatchViewState& state = scanMatchViews();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.match_canvas) {
        state.match_video = "./laser_segs" + scanViewStampOf(state) + ".avi";
        scanViewMakeFolder(extractPath(state.match_video));
        state.match_canvas = std::make_unique<CvViewerCompact>();
    }
    CvViewerCompact& canvas = *state.match_canvas;
    canvas.addMat(*m_map, 0.0);
    if (!m_scan.empty()) scanViewScan(canvas, pose, m_scan, 0, m_scan.size() - 1, 255, 0, 0);
    scanViewPose(canvas, pose);
    // Everything above is placed by unflipped grid cells, so the flip has to come after the last
    // drawing call and before the frame is shown and recorded.
    canvas.flipud();
    scanViewShowAndRecord(canvas, "scanMatch_viewer", state.match_video);
}

void scanMatch::showLaserSegsMatch(OrientedPoint const& pose) {
    if (!m_segs_observer) return;
    LaserSegsObserver const& observer = *m_segs_observer;
    ScanMatchViewState& state = scanMatchViews();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.segs_canvas) {
        std::string const prefix = "./log/loc_debug/laser_segs" + scanViewStampOf(state);
        state.segs_video = prefix + ".avi";
        state.scan_video = prefix + "laser.avi";
        scanViewMakeFolder("./log/loc_debug");
        state.segs_canvas = std::make_unique<CvViewerCompact>();
        state.scan_canvas = std::make_unique<CvViewerCompact>();
    }
    CvViewerCompact& segs = *state.segs_canvas;
    CvViewerCompact& whole = *state.scan_canvas;
    // Without a map of its own the matcher falls back on the observer's map, so this view needs
    // only the observer.
    GridMapProb const& map = m_map ? *m_map : observer.prob_map_;
    segs.addMat(map, 0.0);
    whole.addMat(map, 0.0);

    static int const colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    int matched = 0;
    for (auto const& segment : observer.segments_) {
        double trust = 0.0;
        double const likelihood = observer.computeLikelihoodLaserSeg(pose, segment, trust);
        if (likelihood < kScanViewMatchedSegment || trust < kScanViewMatchedSegment) continue;
        // The indices are checked while still signed; a negative start cast to size_t would become
        // a huge index. A skipped segment uses up no colour.
        if (segment.start < 0 || segment.end < segment.start) continue;
        // The colour follows the count of segments drawn, not their position in the list: red,
        // green, blue, then red again for the fourth match.
        int const* c = colours[matched % 3];
        // Segment indices count into the observer's scan, so the points are taken from there and
        // not from m_scan.
        scanViewScan(segs, pose, observer.scan_, static_cast<size_t>(segment.start), static_cast<size_t>(segment.end),
                     c[0], c[1], c[2]);
        ++matched;
    }
    scanViewPose(segs, pose);
    scanViewPose(whole, pose);
    if (!m_scan.empty()) scanViewScan(whole, pose, m_scan, 0, m_scan.size() - 1, 255, 0, 0);
    segs.flipud();
    whole.flipud();
    scanViewShowAndRecord(segs, "scanMatch_debug", state.segs_video);
    scanViewShowAndRecord(whole, "scanMatch_debug laser", state.scan_video);
}

// Null canvases are what make the next view run its setup again, and the cleared stamp gives it a
// new time. Calling this with no view open changes nothing.
void scanMatch::closeDebugViews() {
    ScanMatchViewState& state = scanMatchViews();
    std::lock_guard<std::mutex> guard(state.lock);
    state.match_canvas.reset();
    state.segs_canvas.reset();
    state.scan_canvas.reset();
    state.match_video.clear();
    state.segs_video.clear();
    state.scan_video.clear();
    state.stamp.clear();
}

}  // namespace yqind_libs
