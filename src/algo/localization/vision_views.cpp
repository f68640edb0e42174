/*
 * Draws one localization state into the caller's viewer, layer by layer, starting with the map.
 * Data in the map frame is added as it is, while observed lines and vehicle points first go
 * through the pose. The automatic variant only swaps the map for a window around the pose and then
 * runs the same drawing.
 */
#include "algo/localization/vision_views.h"

#include <cmath>

#include "algo/foundation/cv_viewer_compact.h"
#include "algo/foundation/utils_cv_show.h"

namespace algo {

namespace {
// Rotates by the heading first, then shifts: pose (1, 2) with heading pi/2 takes (3, 0) to (1, 5).
point<double> place(orientedpoint<double, double> const& pose, double x, double y) {
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    return point<double>(pose.x + c * x - s * y, pose.y + s * x + c * y);
}

void addLines(CvViewerCompact& viewer, std::vector<VisionLine> const& lines, orientedpoint<double, double> const& pose,
              int r, int g, int b) {
    for (auto const& l : lines) viewer.addLine(place(pose, l.x1, l.y1), place(pose, l.x2, l.y2), 2, r, g, b);
}
}  // namespace

void cvViewVision(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                  std::vector<point<double>> const& scan, std::vector<orientedpoint<double, double>> const& particles,
                  std::string const& title, std::vector<VisionLine> const& map_lines,
                  std::vector<VisionLine> const& observed_lines, std::vector<point<double>> const& map_points,
                  std::vector<point<double>> const& vehicle_points, std::string const& window, bool no_show, int wait) {
    viewer.addMat(map, 0.9, 1);
    // Map lines are already in map coordinates, so they get a default pose instead of the robot's.
    addLines(viewer, map_lines, orientedpoint<double, double>(), 0, 0, 255);
    for (auto const& p : map_points) viewer.addPoint(p, 1, 200, 255, 100);
    add2Viewer(viewer, map, particles);
    viewer.addPoint(point<double>(pose.x, pose.y), 3, 255, 0, 0);
    // Observed lines are relative to the robot; a wrong pose shows as an offset from the map
    // lines.
    addLines(viewer, observed_lines, pose, 255, 0, 255);
    for (auto const& p : vehicle_points) viewer.addPoint(place(pose, p.x, p.y), 5, 255, 255, 255);
    add2Viewer(viewer, map, pose, scan, 0, 200, 200);
    viewer.flipud();
    // Added after the flip, so that the flip does not turn the title upside down.
    viewer.addText(title, 10, 27, 1.2, 14);
    // With no_show set the drawing is still complete in the viewer, and wait and window go unused.
    if (!no_show) viewer.show(wait, window);
}

void cvViewVisionAuto(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                      std::vector<point<double>> const& scan,
                      std::vector<orientedpoint<double, double>> const& particles, std::string const& title,
                      std::vector<VisionLine> const& map_lines, std::vector<VisionLine> const& observed_lines,
                      std::vector<point<double>> const& map_points, std::vector<point<double>> const& vehicle_points,
                      std::string const& window, bool no_show, int wait) {
    // The other arguments pass through unshifted, still in the full map's coordinates.
    cvViewVision(viewer, viewWindow(map, pose), pose, scan, particles, title, map_lines, observed_lines, map_points,
                 vehicle_points, window, no_show, wait);
}

}  // namespace algo
