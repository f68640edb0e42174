#pragma once
// The planning side of the drive harness (NavDriveModule.cpp): a route over stations of a topology map
// with the topology planner, or a free path to a goal off the routes with the automatic-navigation
// handler on the feasibility grid of the map's occupancy image. Plain functions over files and values,
// so that tests drive them without a bus; every failure answers false with the reason in `error`.
//
// Threading: none; each call works on its own objects. The free planner draws from the process-wide
// rand() (the roadmap's sampler).

#include <string>
#include <vector>

#include "loc/grid_map.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {
class MapReader;
}  // namespace yqind_libs

namespace testkit {

// Splits "a,b,c" at the commas; empty parts are kept (and refused by the callers).
std::vector<std::string> navDriveSplit(std::string const& text);

// The route from the station `codes.front()` over the stations between to `codes.back()`, each leg
// planned with the topology planner on the reader's goals and routes: the first state at the first
// station, states closer than 5 cm to the one before dropped; `goal` = the last station's pose. False
// for fewer than two codes, a code the map lacks, or a leg the planner finds no way for.
bool planStationRoute(yqind_libs::MapReader& reader, std::vector<std::string> const& codes,
                      yqind_libs::RobotPath& route, yqind_libs::RobotState& goal, std::string& error);

// "x,y,theta" (metres, radians; finite numbers, nothing else) into `goal`; false for anything else.
bool parseFreeGoal(std::string const& text, yqind_libs::RobotState& goal);

// The feasibility grid of a grid pair as the mapper writes it ("name.yaml" naming a binary PGM image,
// its resolution and origin; image row 0 at the highest y, 0 = occupied): every cell within `clearance`
// metres of an occupied pixel is blocked (0), the rest free (255). False for a yaml without the three
// keys, an image that is no binary 8-bit PGM, or a grid of more than 25 million cells.
bool feasibleFromGridPair(std::string const& yamlPath, double clearance, yqind_libs::GridMapFeasible& grid,
                          std::string& error);

// A free path from `start` to `goal` on `grid` with AutoNavHandler (safety distance 0.3 m), as its owner
// drives it: the travel map takes the grid and the obstacles of `scan` (robot frame at `start`); one
// request (the handler draws its roadmap again itself when it misses the way); the accepted path through
// the handler's own post-processing (doPathOptimize, prunThePathTail). It starts at `start` and ends at
// the goal. False with the planning result in `error` when the handler finds no path.
bool planFreePath(yqind_libs::GridMapFeasible const& grid, yqind_libs::RobotState const& start,
                  yqind_libs::RobotState const& goal, yqind_libs::PointList const& scan, yqind_libs::RobotPath& path,
                  std::string& error);

}  // namespace testkit
