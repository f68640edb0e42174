#pragma once
// GridSLAM: a minimal scan-to-map mapper. It keeps one GridMap in world coordinates (cells never hit
// hold 0, hit cells 1), grows it when a scan reaches beyond its edges (old cells keep their world
// positions), matches each new scan against it with the brute-force scanMatching (no penalty) and adds
// the scan with the end-point update when the match scores above 0.3. Hits are filed in their nearest
// cell, the cell the search reads (not the truncated one, which would make the map drift half a cell
// per scan), so a hit cell's node origin + index * resolution is the hit's position to half a cell.
//
// Lifecycle: constructed empty; init creates the map (a second init discards it); addScan and update
// extend it. addScan before init matches against no cells and adds nothing. Scans are PointLists in
// the robot frame, poses in the map frame.
//
// Bad input: non-finite scan points are left out of the map's extent (one line per call) and of the
// map; a scan without a finite point changes nothing. A map that would exceed the GridMap size limit
// prints the grid's message; the old map is then kept and the scan is not added.
// One thread owns an object.

#include <vector>

#include "loc/grid_map.h"
#include "loc/slam/scan_matcher.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

class GridSLAM {
public:
    GridSLAM() = default;
    ~GridSLAM() = default;

    // Starts a new map around the scan seen from pose (its bounding box at mapResolution) and adds it.
    void init(PointList const& scan, RobotPose const& pose);
    // Grows the map when the scan at pose reaches beyond it, then adds the scan without matching.
    void update(PointList const& scan, RobotPose const& pose);
    // The scanMatching score of the scan against the map; pose in: the guess, out: the matched pose.
    double match(PointList const& scan, RobotPose& pose) const;
    // Matches and, when the score is above 0.3, adds the scan at the matched pose. The caller's pose is
    // not changed.
    void addScan(PointList const& scan, RobotPose const& pose);
    // World positions (cell nodes) of the cells whose value is exactly 1, row by row.
    PointList getMapPoints() const;

    GridMap map;
    MatchStages matchStages;      // empty: the default stages
    double rejectDistance{-1.0};  // <= 0: no isolated-point filter
    double mapResolution{0.05};
};

}  // namespace yqind_libs
