#pragma once
// VisionLineObserver: rates how well camera lines placed with a candidate pose lie on the occupied
// cells of a vision grid. A line's weight is the share of the grid cells between its placed end points
// that are occupied (occupancy value / 255 summed over the cells inside the grid, divided by all traced
// cells, inside or not).
//
// Module-only. Stateless apart from the threshold; reentrant.

#include <vector>

#include "algo/foundation/grid_map.h"
#include "algo/foundation/utils.h"
#include "algo/localization/vision_line.h"

namespace algo {

class VisionLineObserver {
public:
    explicit VisionLineObserver(double line_weight_thres = 0.82) : line_weight_thres_(line_weight_thres) {}

    // The line's weight at the pose; 0 for an empty trace or a map without resolution.
    double weightOneLine(orientedpoint<double, double> const& pose, VisionLine const& line,
                         GridMapProb const& map) const;
    // Mean weight of the lines that reach the threshold; 0 when none does or the list is empty.
    double computeLineWeight(orientedpoint<double, double> const& pose, std::vector<VisionLine> const& lines,
                             GridMapProb const& map) const;
    // The largest line weight, with `index` set to that line's position; index -1 and 0 when no line
    // weighs more than 0.
    double bestMatchLine(orientedpoint<double, double> const& pose, std::vector<VisionLine> const& lines,
                         GridMapProb const& map, int& index) const;

    double lineWeightThres() const { return line_weight_thres_; }

private:
    double line_weight_thres_;
};

}  // namespace algo
