#pragma once
// The growing-laser likelihood: a pose scored against a probability grid and its trust grid (same
// geometry) by the scan points that land on cells of positive probability and trust (probability x
// trust each), where a point whose line of sight passes a fully trusted cell before cells of lower
// trust (a wall the beam could not have crossed) counts 0; then the straight pieces of the counted
// points are grown beyond their ends, one angular step of the scan at a time and at most five steps per
// end, adding probability x trust of each virtual point on the piece's line while the map continues
// the piece (at least 0.2), the scan saw nothing at or before the line in that direction, and the line
// of sight is free. Each virtual point counts once. No caller in this system uses it yet.
//
// Cells by the nearest-cell rule; probability byte / 255, trust byte / 100; cells at trust 50 per cent
// are ignored by the line-of-sight test. Bearings outside the scan's own angular span are unseen: no
// growth there. Pure; any thread.

#include <memory>

#include "basic/logger.h"
#include "loc/grid_map.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

// The score (0 or more); 0 for an empty scan or a non-finite pose. Points with a non-finite
// coordinate count nothing. The logger is not used.
double computeLikelihoodWithGrowingLaser(std::shared_ptr<Logger> logger, GridMapProb const& prob,
                                         GridMapTrust const& trust, PointList const& scan, OrientedPoint const& pose);

}  // namespace yqind_libs
