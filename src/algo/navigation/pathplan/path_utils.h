#pragma once
// Free functions on the studio's paths (lists of RobotState, start first) and point lists, shared by its
// planners and path optimisers: lengths and directions, cutting a path at a distance, following a path,
// free-space checks of straight segments on a feasibility grid, a short-cut smoother and the inflation
// of points into rings. Metres and radians, except inflatePointList, which works in its input's unit.
// Only x and y of each state matter unless a function says otherwise. No state; any thread.
//
// Collision report: the checks fill three points, the start and end of the segment tested last and the
// lower-left corner of its first blocked cell; three (0, 0) points when nothing is blocked.

#include <vector>

#include "algo/foundation/grid_map.h"
#include "algo/foundation/map_reader_mapper.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

class TravelMap;

using StudioPath = std::vector<RobotState>;

// An angle into (−π, π]: values already there come back unchanged; any finite value ends in bounded
// time (a huge one is reduced with an exact remainder first); NaN stays NaN.
double normalizePathAngle(double a);

// The perpendicular foot of q on the line through a and b, with the studio's rules for nearly equal
// coordinates (within 1e−8): both equal gives q; x equal gives (b.x, q.y); y equal gives (q.x, a.y).
point<double> projectOnPathLine(point<double> const& a, point<double> const& b, point<double> const& q);

// Sum of the segment lengths; 0 for fewer than two states.
double pathLength(StudioPath const& path);
// Direction from state 0 to state `index`, where `index` becomes the first k ≥ 1 at which the length
// from state 0 reaches `lookahead` (at most the last). Fewer than two states: 0, index unchanged.
double pathAngle(StudioPath const& path, int& index, double lookahead);
// pathAngle of b minus that of a, normalised; 0 when either has fewer than two states.
double pathAngleDiff(StudioPath const& a, StudioPath const& b, double lookahead);
// `count` states from `first` (to the end for −1); the range is clipped to the path.
StudioPath subvec(StudioPath const& path, int first, int count);
// The front of the path up to `length`: states while the running length stays below it, then the
// state that reaches it (or, with `interpolate`, a new state exactly at `length` on that segment). The
// whole path when it is shorter.
StudioPath subPath(StudioPath const& path, double length, bool interpolate);
// Splits the path at `length`: `front` ends and `back` starts with the state at that distance (a new
// cut state when it falls inside a segment, the waypoint itself when it falls on one). A path of at most
// `length` gives all of it in `front` and an empty `back`; fewer than two states give both empty.
// `front` or `back` may be `path` itself.
void cutPath(StudioPath const& path, double length, StudioPath& front, StudioPath& back);
// The pose at `distance` along the path, heading along its segment; beyond the end the last position
// with the first segment's heading; (0, 0, 0) for fewer than two states.
orientedpoint<double, double> lookaheadPose(StudioPath const& path, double distance);
// Moves the first state onto the robot's projection on the first segment's line (true). The robot more
// than 2 m from the line is put in front of the path instead (false); a robot behind the first state by
// more than 0.1 m only clears the first state's other fields (false). Fewer than two states: false.
bool navPathUpdate(StudioPath& path, RobotState const& robot);
// Drops the first state once the robot has reached it (true); otherwise may replace it by the robot's
// state (false). Fewer than three states: false, nothing changes.
bool eatPathNode(StudioPath& path, double lookahead, RobotState const& robot, RobotSpeed const& speed);

// True when no cell on the line (ends rounded to cells) holds `blocked`; cells outside the grid read −1.
// A null grid or a non-finite end is not free (false, with a line).
bool lineFreeCheck(Line const& line, GridMapFeasible const* grid, double blocked, std::vector<point<double>>& report);
// Every segment in order; true for fewer than two states.
bool pathFreeCheck(StudioPath const& path, GridMapFeasible const* grid, double blocked,
                   std::vector<point<double>>& report);
// pathFreeCheck with blocked value 0 over the whole path (`length` −1) or over subPath(path, length).
bool pathSafeCheck(StudioPath const& path, GridMapFeasible const* grid, double length,
                   std::vector<point<double>>& report);
bool pathSafeCheck(StudioPath const& path, TravelMap* travel, double length, std::vector<point<double>>& report);
// True when the straight segment from a to b is free.
bool collisionCheck(point<double> const& a, point<double> const& b, GridMapFeasible const* grid);
bool collisionCheck(point<double> const& a, point<double> const& b, TravelMap* travel);
// Removes zig-zags: states between two states less than 0.5 m apart whose straight joint is free.
void SmoothPath(StudioPath& path, GridMapFeasible const* grid);
void SmoothPath(StudioPath& path, TravelMap* travel);

// Each point replaced by the ring of cells of a `step` grid at about `radius` from it, de-duplicated,
// as cell centres row by row (increasing y, then x). The points come back unchanged for a radius
// below 1e−4 or below `step`, or for no points; also, with a line, for a step or radius that is not a
// positive finite number or a grid of more than maxGridCells() cells.
std::vector<point<double>> inflatePointList(std::vector<point<double>> const& points, double radius, double step);

YQ_ALGO_END
