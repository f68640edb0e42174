#pragma once
// Debug views of the navigation library's maps and localization: a grid map with the robot's pose,
// path, laser scan and optional line and point features drawn onto a CvViewer and shown, variants that
// first cut a window of at most 500 x 500 cells around the pose out of a large map, and two plots (a
// weight histogram and a scan-matching picture).
//
// Map rendering: grey = trunc(v * 255) for v >= 0, the marker colour for unknown cells; map row i in
// image row i. Positions become pixels by truncation: column trunc((x - originX) / resolution), row
// likewise. The scan and the robot-frame lines and points are moved into the map frame by the pose.
// Colours below are (red, green, blue).
//
// Windows open only when a view is asked to show (no_show false; for cvDebugView2 the extra flag
// false); the views use the calling thread's OpenCV windows and keep no state.

#include <string>
#include <vector>

#include "basic/cv_viewer.h"
#include "loc/grid_map.h"
#include "nav/base/nav_types.h"
#include "nav/base/vision_line.h"

namespace yqind_libs {

// The map; the path as arrows (every pose up to 50 poses, else every trunc(n / 50)-th from the first),
// 30 pixels along each heading; the scan as red points of radius 1; the pose as a red point of radius
// 5; the text at (10, 27). Unless no_show, shown fitted to the screen.
void cvDebugView(CvViewer& viewer, int delay_ms, const GridMap& map, const orientedpoint<double, double>& pose,
                 const std::vector<point<double>>& scan, const std::vector<orientedpoint<double, double>>& path,
                 const std::string& text, const std::string& window, bool no_show);

// The feature view: map lines blue, map points (200, 255, 100), path points green (path_flag) or
// yellow, the pose red, robot-frame lines magenta, robot-frame points white, the scan (0, 200, 200)
// (scan_flag) or red, the text. Shown (unscaled, unflipped) as a crop of 8 m each way around the pose
// unless extra_flag is set, which, like its sister views' no_show, only draws. A crop that holds no
// pixel (the pose far outside the map) shows nothing and prints one line.
void cvDebugView2(CvViewer& viewer, int delay_ms, const GridMap& map, const orientedpoint<double, double>& pose,
                  const std::vector<point<double>>& scan, const std::vector<orientedpoint<double, double>>& path,
                  const std::string& text, const std::string& window, bool extra_flag,
                  const std::vector<Line>& map_lines, bool path_flag, const std::vector<Line>& robot_lines,
                  const std::vector<point<double>>& map_points, const std::vector<point<double>>& robot_points,
                  const bool& scan_flag);

// The feature view with vision lines coloured by type (map: 14 (255, 140, 0), 10 (0, 100, 0), others
// (186, 85, 211); robot frame: 14 (255, 255, 0), 10 (0, 255, 0), others (255, 0, 255)); unless no_show,
// shown fitted to the screen.
void cvDebugViewVisionLine(CvViewer& viewer, int delay_ms, const GridMap& map,
                           const orientedpoint<double, double>& pose, const std::vector<point<double>>& scan,
                           const std::vector<orientedpoint<double, double>>& path, const std::string& text,
                           const std::string& window, bool no_show, const std::vector<VisionLine>& map_lines,
                           bool path_flag, const std::vector<VisionLine>& robot_lines,
                           const std::vector<point<double>>& map_points, const std::vector<point<double>>& robot_points,
                           const bool& scan_flag);

// cvDebugView / cvDebugViewVisionLine on a window of at most 500 x 500 cells around the pose (the whole
// map when it is no larger); the window is a map of its own with the shifted origin.
void cvDebugViewAutoFit(CvViewer& viewer, int delay_ms, const GridMap& map, const orientedpoint<double, double>& pose,
                        const std::vector<point<double>>& scan, const std::vector<orientedpoint<double, double>>& path,
                        const std::string& text, const std::string& window, bool no_show);
void cvDebugViewVisionLineAutoFit(CvViewer& viewer, int delay_ms, const GridMap& map,
                                  const orientedpoint<double, double>& pose, const std::vector<point<double>>& scan,
                                  const std::vector<orientedpoint<double, double>>& path, const std::string& text,
                                  const std::string& window, bool no_show, const std::vector<VisionLine>& map_lines,
                                  bool path_flag, const std::vector<VisionLine>& robot_lines,
                                  const std::vector<point<double>>& map_points,
                                  const std::vector<point<double>>& robot_points, const bool& scan_flag);

// The window of at most 500 x 500 cells that the AutoFit views draw (the map itself when it is no
// larger than that).
GridMap autoFitWindow(const GridMap& map, const orientedpoint<double, double>& pose);

// Counts the weights in 100 bins of 0.01 (below 0 in the first, 1 and above in the last) and plots the
// counts with plotArray. Nothing for an empty list.
void drawWeightHistogram(const std::vector<double>& weights, const std::string& window, int delay_ms);

// Reference points blue and the scan moved by the pose green on a new CvPlot, shown.
void drawLaserMatching(const std::vector<point<double>>& reference, const std::vector<point<double>>& scan,
                       const orientedpoint<double, double>& pose, const std::string& window, int delay_ms);

}  // namespace yqind_libs
