#pragma once
// Ready-made debug pictures composed from a likelihood map, a pose and scan data: the localization
// view (pose, scan, candidate poses), the scan-segment and static-point views of the scan
// pre-processing, and a normal view. All but the normal view draw into a viewer the caller owns, so the
// caller can save it or append it to a video afterwards. A window is opened only when the caller
// passes noWindow = false (or, for showNormals, show = true).
//
// Poses are in the map frame; a pose whose x and y are both -10000 or lower means "no pose". Scan
// points are in the robot frame and are moved by the pose (rotated by theta, then shifted).
//
// Process-wide state: showStaticPoints fixes its video path on its first call; showNormals counts its
// images. Both are safe to reach from several threads; a viewer is used by one thread at a time.

#include <memory>
#include <string>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/cv_viewer_compact.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

using PoseList = std::vector<orientedpoint<double, double>>;

// One scan of a lidar record (location code and points), as the views read it.
struct ScanView {
    int location{0};
    PointList const* scan{nullptr};
};

// One scan segment: first and last point index (inclusive) into a point list, and its point count.
struct SegmentSpan {
    int start_index{0};
    int end_index{0};
    int point_num{0};
};

namespace detail {
template <typename T>
T const* recordOf(T const& t)
{
    return &t;
}
template <typename T>
T const* recordOf(std::shared_ptr<T> const& t)
{
    return t.get();
}
template <typename T>
T const* recordOf(std::shared_ptr<T const> const& t)
{
    return t.get();
}

// Lidar records (algo::LaserItem or pointers to them): their `location` and `scan`.
template <typename Items>
std::vector<ScanView> scanViews(Items const& items)
{
    std::vector<ScanView> views;
    for (auto const& item : items) {
        if (auto const* r = recordOf(item)) {
            views.push_back(ScanView{static_cast<int>(r->location), &r->scan});
        }
    }
    return views;
}

// Segment records (algo::LaserSegment): their `start_index`, `end_index` and `point_num`.
template <typename Segments>
std::vector<SegmentSpan> segmentSpans(Segments const& segments)
{
    std::vector<SegmentSpan> spans;
    spans.reserve(segments.size());
    for (auto const& s : segments) {
        spans.push_back(SegmentSpan{static_cast<int>(s.start_index), static_cast<int>(s.end_index),
                                    static_cast<int>(s.point_num)});
    }
    return spans;
}
}  // namespace detail

// Name and colour of a sensor location code; an unknown code leaves all four outputs untouched.
void colorById(int code, std::string& name, int& red, int& green, int& blue);

// The pose's arrow (20 pixels) and a red circle of radius 5, pixels truncated.
void add2Viewer(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose);
// An arrow of 20 pixels per pose, no circle.
void add2Viewer(CvViewerCompact& viewer, GridMapProb const& map, PoseList const& poses);
// The points moved by the pose, radius 1, in the colour given.
void add2Viewer(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                PointList const& points, int red, int green, int blue);

// Map (cells >= 0.9 x 255), candidate poses, scan in red, the pose (when there is one), flipped, the
// text at (5, 27); shown unless noWindow.
void cvViewFlipud(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                  PointList const& points, PoseList const& poses, std::string const& text,
                  std::string const& windowName, bool noWindow, int wait);
// The same with lidar scans, each in the colour of its location code.
void cvViewFlipudScans(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                       std::vector<ScanView> const& scans, PoseList const& poses, std::string const& text,
                       std::string const& windowName, bool noWindow, int wait);
template <typename Items>
void cvViewFlipud(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                  Items const& laserItems, PoseList const& poses, std::string const& text,
                  std::string const& windowName, bool noWindow, int wait)
{
    cvViewFlipudScans(viewer, map, pose, detail::scanViews(laserItems), poses, text, windowName, noWindow, wait);
}
// First points red, second points green, the pose drawn always.
void cvView2Flipud(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                   PointList const& points, PointList const& points2, PoseList const& poses,
                   std::string const& text, std::string const& windowName, bool noWindow, int wait);

// The map the auto views and the segment views draw: the 25 m window around the pose when the map is at
// least 50 m in both directions, else the whole map.
GridMapProb viewWindow(GridMapProb const& map, orientedpoint<double, double> const& pose);

void cvViewFlipudAuto(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                      PointList const& points, PoseList const& poses, std::string const& text,
                      std::string const& windowName, bool noWindow, int wait);
template <typename Items>
void cvViewFlipudAuto(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                      Items const& laserItems, PoseList const& poses, std::string const& text,
                      std::string const& windowName, bool noWindow, int wait)
{
    cvViewFlipudScans(viewer, viewWindow(map, pose), pose, detail::scanViews(laserItems), poses, text, windowName,
                      noWindow, wait);
}
void cvView2FlipudAuto(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                       PointList const& points, PointList const& points2, PoseList const& poses,
                       std::string const& text, std::string const& windowName, bool noWindow, int wait);

// Window map (cells >= 0.99 x 255), the pose, and a line of thickness 2 from each segment's first to its
// last point (moved by the pose), colours cycling red, green, cyan; flipped, text; shown unless
// noWindow. Segments whose indices fall outside `points` are skipped.
void showLaserSegSpans(CvViewerCompact& viewer, orientedpoint<double, double> const& pose, GridMapProb const& map,
                       std::vector<SegmentSpan> const& segments, PointList const& points, std::string const& text,
                       std::string const& windowName, bool noWindow, int wait);
template <typename Segments>
void showLaserSegs(CvViewerCompact& viewer, orientedpoint<double, double> const& pose, GridMapProb const& map,
                   Segments const& segments, PointList const& points, std::string const& text,
                   std::string const& windowName, bool noWindow, int wait)
{
    showLaserSegSpans(viewer, pose, map, detail::segmentSpans(segments), points, text, windowName, noWindow, wait);
}

// Window map, the pose, static points (flag != 0) in blue and dynamic ones (flag 0) in red, flipped,
// text; the frame is appended to the video "../log/loc_debug/laser_static_point<time>.avi" (path fixed
// by the first call of the process, its folder created). No window. Returns the number of points with
// flag 0 (points beyond the flag list are not drawn).
int showStaticPoints(CvViewerCompact& viewer, orientedpoint<double, double> const& pose, GridMapProb const& map,
                     PointList const& points, std::vector<int> const& flags, std::string const& text,
                     std::string const& windowName, bool noWindow, int wait);

// Plot of points, their normals (angles >= 0 are valid, negative means none) and segments, saved as
// "./log/loc_debug/Split/normals_<n>.png" (the folder is not created here); shown when `show`.
// Returns the number of valid normals.
int showNormalSpans(PointList const& points, PointList const& segPoints, std::vector<SegmentSpan> const& segments,
                    std::vector<double> const& normalAngles, std::string const& windowName, bool show, int wait);
template <typename Segments>
int showNormals(PointList const& points, PointList const& segPoints, Segments const& segments,
                std::vector<double> const& normalAngles, std::string const& windowName, bool show, int wait)
{
    return showNormalSpans(points, segPoints, detail::segmentSpans(segments), normalAngles, windowName, show, wait);
}

YQ_ALGO_END
