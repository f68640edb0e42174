#pragma once
// VisionObserver weighs a candidate robot pose by the straight lines a camera sees (robot frame): each
// line is placed with the pose and walked cell by cell over the probability grid (nearest-cell rule),
// and scores the mean probability (byte / 255) of the cells walked, cells off the grid counting 0.
// Stateless besides its threshold; any thread.

#include <vector>

#include "loc/grid_map.h"
#include "nav/base/nav_types.h"
#include "nav/base/vision_line.h"

namespace yqind_libs {

class VisionObserver {
public:
    VisionObserver() = default;

    // The line's score in [0, 1]; 0 for a line with a non-finite end.
    double weightOneLine(OrientedPoint const& pose, VisionLine const& line, GridMapProb const& map) const;
    // Mean of the scores that reach line_weight_thres_; 0 when none does or the list is empty.
    double computeLineWeight(OrientedPoint const& pose, std::vector<VisionLine> const& lines,
                             GridMapProb const& map) const;
    // The largest score (the first line among equal ones) and its index; 0 and -1 when no line scores
    // above 0.
    double bestMatchLine(OrientedPoint const& pose, std::vector<VisionLine> const& lines, GridMapProb const& map,
                         int& index) const;

    double line_weight_thres_{0.82};
};

}  // namespace yqind_libs
