#pragma once
// Scores a scan against a grid and matches a scan to a grid (or to a reference point list) by
// exhaustive search over a window of poses, in stages that each refine the previous stage's pose.
//
// Scores: the mean, over all points, of the value of each point's rounded cell (cells outside the
// map and, unless asked otherwise, negative cells count 0). A search stage accepts only a score
// strictly above 0.4; a stage without one reports 0 and leaves the pose alone.
//
// Bad input (message on standard output, result 0, pose unchanged): a step or angle step that is not
// positive and finite, a stage of more than 100,000,000 candidate poses, a non-positive resolution,
// and a reference whose bounding box would need a temporary grid of more than 16,777,216 cells.
// Stateless; calls on different maps may run on different threads at once.

#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

// Score of points already in the map's frame; with all, negative cells lower the score too.
double matchWeight(GridMap const& map, std::vector<point<double>> const& points, bool all);
// Score of the scan (thinned of isolated points when isolated > 0) at pose against a grid built from
// the reference points at the given resolution; 0 when either list is empty.
double matchWeight(std::vector<point<double>> const& reference, std::vector<point<double>> const& scan,
                   orientedpoint<double, double> const& pose, double resolution, double isolated);
// One search stage: angles theta - angle_range .. + angle_range by angle_step, x and y offsets
// -range .. +range by step (offsets accumulated by addition). With penalize, a candidate's score is
// lowered by 15 d^2 (d < 0.1) or 3 d - 0.15 (d the offset length). Moves pose to the best candidate
// (angle normalised) and returns its score, or returns 0 and leaves pose unchanged.
double bruteForceSearch(GridMap const& map, orientedpoint<double, double>& pose, std::vector<point<double>> const& points,
                        double step, double range, double angle_step, double angle_range, bool penalize);
// Staged search: one stage per row of params (step, range, angle step, angle range) when the first
// row holds exactly 4 values (a later row of another length ends the stages, with a message);
// otherwise the two default stages (0.1 m / 0.5 m / 2 deg / 14 deg, then 0.03 m / 0.15 m / 0.5 deg /
// 3 deg) and, when params was not empty, a message. Returns the last stage's score.
double scanMatching(GridMap const& map, orientedpoint<double, double>& pose, std::vector<point<double>> const& points,
                    bool penalize, double isolated, std::vector<std::vector<double>> const& params);
// The same against a grid built from the reference points; 0 and pose unchanged when either list is
// empty.
double scanMatching(std::vector<point<double>> const& reference, std::vector<point<double>> const& scan,
                    orientedpoint<double, double>& pose, double resolution, bool penalize, double isolated,
                    std::vector<std::vector<double>> const& params);

YQ_ALGO_END
