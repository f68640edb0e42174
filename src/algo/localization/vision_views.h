#pragma once
// Debug views of the vision-line localization of the module's Monte-Carlo localization: the map, its
// vision lines and points, the particles, the pose, the observed lines and points placed with the
// pose, and a scan, drawn into a viewer the caller owns (and may save or record). Nothing is shown
// when no_show is set. Module-only.

#include <string>
#include <vector>

#include "algo/foundation/grid_map.h"
#include "algo/foundation/utils.h"
#include "algo/localization/vision_line.h"

namespace algo {

class CvViewerCompact;

void cvViewVision(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                  std::vector<point<double>> const& scan, std::vector<orientedpoint<double, double>> const& particles,
                  std::string const& title, std::vector<VisionLine> const& map_lines,
                  std::vector<VisionLine> const& observed_lines, std::vector<point<double>> const& map_points,
                  std::vector<point<double>> const& vehicle_points, std::string const& window, bool no_show, int wait);
// The same on the 25 m window around the pose when the map is at least 50 m in both directions.
void cvViewVisionAuto(CvViewerCompact& viewer, GridMapProb const& map, orientedpoint<double, double> const& pose,
                      std::vector<point<double>> const& scan,
                      std::vector<orientedpoint<double, double>> const& particles, std::string const& title,
                      std::vector<VisionLine> const& map_lines, std::vector<VisionLine> const& observed_lines,
                      std::vector<point<double>> const& map_points, std::vector<point<double>> const& vehicle_points,
                      std::string const& window, bool no_show, int wait);

}  // namespace algo
