#pragma once
// Debug images of the lidar localization: the map, the particle cloud, the pose, the scan laid onto
// the map at the pose and, in the vision form, the camera lines and points, painted onto a viewer
// canvas, flipped so that map y points up, captioned, and shown in a named window unless no_show is
// set (the localization processor leaves the image on the canvas and writes it to its video).
//
// One map cell is one pixel. The plain view places everything by the truncating cell rule; the
// compact global view and the vision view by the nearest-cell rule (loc/grid_map.h). Robot-frame
// inputs (scan, observed lines and points) are projected with the pose first. A heading is an arrow
// 30 pixels long from the pose's pixel. Colours are (red, green, blue).
//
// The Auto forms draw on a 60 m square cut around the pose out of maps of 80 m or more on both sides,
// and on the whole map otherwise. Pure drawing; the caller owns the canvas; one thread per canvas.

#include <string>
#include <vector>

#include "basic/cv_viewer.h"
#include "loc/grid_map.h"
#include "nav/base/nav_types.h"
#include "nav/base/vision_line.h"

namespace yqind_libs {

// The grid, one arrow per particle, the scan (red, radius 1), and the pose as an arrow and a red
// point of radius 5 unless both its coordinates are at or below -10000 (no pose).
void cvDebugViewFlipud(CvViewer& viewer, GridMap const& map, RobotPose const& pose, PointList const& scan,
                       std::vector<RobotPose> const& particles, std::string const& text, std::string const& window,
                       bool no_show, int delay_ms);
void cvDebugViewFlipud(CvViewerCompact& viewer, GridMapProb const& map, RobotPose const& pose, PointList const& scan,
                       std::vector<RobotPose> const& particles, std::string const& text, std::string const& window,
                       bool no_show, int delay_ms);

// As the plain view, with the second point list (projected, green) after the scan and the pose always
// drawn.
void cvDebugViewGlobalFlipud(CvViewer& viewer, GridMap const& map, RobotPose const& pose, PointList const& scan,
                             PointList const& second, std::vector<RobotPose> const& particles, std::string const& text,
                             std::string const& window, bool no_show, int delay_ms);
void cvDebugViewGlobalFlipud(CvViewerCompact& viewer, GridMapProb const& map, RobotPose const& pose,
                             PointList const& scan, PointList const& second, std::vector<RobotPose> const& particles,
                             std::string const& text, std::string const& window, bool no_show, int delay_ms);

// Map lines (blue), map points, particles, the pose (red point), observed lines (magenta) and points
// (white) and the scan (cyan-grey), the caption at (10, 27).
void cvDebugViewVision(CvViewer& viewer, GridMap const& map, RobotPose const& pose, PointList const& scan,
                       std::vector<RobotPose> const& particles, std::string const& text,
                       std::vector<VisionLine> const& map_lines, std::vector<VisionLine> const& observed_lines,
                       PointList const& map_points, PointList const& observed_points, std::string const& window,
                       bool no_show, int delay_ms);
void cvDebugViewVision(CvViewerCompact& viewer, GridMapProb const& map, RobotPose const& pose, PointList const& scan,
                       std::vector<RobotPose> const& particles, std::string const& text,
                       std::vector<VisionLine> const& map_lines, std::vector<VisionLine> const& observed_lines,
                       PointList const& map_points, PointList const& observed_points, std::string const& window,
                       bool no_show, int delay_ms);

void cvDebugViewFlipudAuto(CvViewerCompact& viewer, GridMapProb const& map, RobotPose const& pose,
                           PointList const& scan, std::vector<RobotPose> const& particles, std::string const& text,
                           std::string const& window, bool no_show, int delay_ms);
void cvDebugViewGlobalFlipudAuto(CvViewerCompact& viewer, GridMapProb const& map, RobotPose const& pose,
                                 PointList const& scan, PointList const& second,
                                 std::vector<RobotPose> const& particles, std::string const& text,
                                 std::string const& window, bool no_show, int delay_ms);
void cvDebugViewVisionAuto(CvViewerCompact& viewer, GridMapProb const& map, RobotPose const& pose,
                           PointList const& scan, std::vector<RobotPose> const& particles, std::string const& text,
                           std::vector<VisionLine> const& map_lines, std::vector<VisionLine> const& observed_lines,
                           PointList const& map_points, PointList const& observed_points, std::string const& window,
                           bool no_show, int delay_ms);

// A (2 h / resolution) square of cells around the pose (h in metres, rounded to whole cells), shifted
// inward at the map's borders rather than shrunk, with its own origin. A map narrower than the square
// (which the Auto forms never cut) gives the map's own cells from its first row and column, padded
// with 0.
GridMapProb cutMap(GridMapProb const& map, RobotPose const& pose, double half_size);

}  // namespace yqind_libs
