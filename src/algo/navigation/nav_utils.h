#pragma once
// Point-list utilities of navigation: range and footprint filters, the isolated-point, tail-point and
// noise filters of a lidar scan, two quick tests whether a target is reachable through the points
// around the robot, a segment projection test, a fleet distance keeper, and odometry interpolation in
// time. Free functions without state; each returns a new list in input order unless it says otherwise.
//
// Frames: for a pose P and a point q, "P (+) q" maps q from P's frame into the outer frame and
// "P (-) q" maps a point of the outer frame into P's frame. The range of a point is its distance from
// the origin of the frame it is given in.
//
// Footprint: for each side the filter extent (inner_front, inner_back, inner_left, inner_right) when it
// is greater than 0, else the plain extent; a point lies inside when -back < x < front and
// -right < y < left, all strict (a point on an edge is outside).
//
// Laser-cloud blocks: a map's points cut into 10 m blocks, each point with its trust, and the index
// arithmetic that turns a view rectangle or a point into block or cell indices.
//
// Bucketing: column = trunc((x - x min) / 10), row = trunc((y - y min) / 10); an index equal to the
// column (row) count goes into the last column (row); a point with a larger or negative index is
// skipped. Row r of the table covers y from y min + 10 r, column c likewise x. The range is kept by the
// caller next to the table. Functions keep no state.

#include <cstdint>
#include <string>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/map_reader_mapper.h"
#include "algo/foundation/utils.h"
#include "algo/localization/data_synchronizer.h"

YQ_ALGO_BEGIN

// The points whose distance from the pose's position lies strictly between minRange and maxRange.
PointList rangeFilter(PointList const& points, orientedpoint<double, double> const& pose, double maxRange,
                      double minRange);

// The points (robot frame) outside the footprint.
PointList deleteShapePoint(PointList const& points, RobotShapeRect const& shape);

// Keeps a point when each of its `count` nearest points (itself included, coincident points counted
// once) lies closer than angleStep * range * factor. Lists of 0 or 1 point give an empty list; a count
// of 1 or less keeps every point of a longer list.
PointList isolatedPointsFilter(PointList const& points, double angleStep, double factor, int count);

// One tail step on point n of a scan in the lidar's frame (flags: 0 untouched, 1 tail point,
// 2 neighbour of a tail point, -1 after a range jump, -2 after a gap). Reads points n - 2 .. n + 1
// with range checks (std::out_of_range outside the list).
void TailFilterFun(PointList const& points, std::vector<int>& flags, int n, double ratio);

// Removes the tail points of a scan (robot frame; lidarPose the lidar on the robot): points at range
// jumps between neighbouring beams wider than the incidence limit allows, and runs of at most four
// comparisons beside them. Zero points never reach the result.
PointList DeleteTailPoint(PointList const& points, orientedpoint<double, double> const& lidarPose,
                          double const& angleStep, double const& incidence);

// Drops points inside the footprint, then filters isolated points by range band from the robot origin:
// far points (beyond nearRange + 2) come back unchanged and first, then the kept middle points
// (factor 5, 2 neighbours), then the kept near points (up to nearRange; nearFactor, nearCount), both
// judged in the lidar's frame.
PointList deleteNoisePoint(PointList const& points, RobotShapeRect const& shape,
                           orientedpoint<double, double> const& lidarPose, double angleStep, double nearFactor,
                           int nearCount, double nearRange);
// The tail removal followed by the noise filter.
PointList deleteNoisePoint2(PointList const& points, RobotShapeRect const& shape,
                            orientedpoint<double, double> const& lidarPose, double angleStep, double incidence,
                            double nearFactor, int nearCount, double nearRange);

// True with 7 points or fewer, else true when the points (robot frame, placed by the robot pose) mark
// fewer than 8 distinct 0.05 m cells of the 2.4 m square around the target.
bool isTargetReachableRect(orientedpoint<double, double> const& target, orientedpoint<double, double> const& robot,
                           PointList const& points);
// False when, in both the plain and the 22.5-degree turned sector partitions around the robot, two or
// more sectors hold two points or more; the target is not used.
bool isTargetReachableAngle(orientedpoint<double, double> const& target, orientedpoint<double, double> const& robot,
                            PointList const& points);
// Counts the point into one of the sectors 0..7 (signed comparison of x and y, so 2 and 7 never count;
// the origin counts nowhere). Counters are reached with range checks.
void updateQuadrant(point<double> const& p, std::vector<int>& counters);
// Each counter becomes 1 when it is at least threshold, else 0.
void normalize(std::vector<int>& counters, int threshold);

// True when the foot of p on the line through the segment lies between its ends (compared on x; on y
// for a vertical segment).
bool isProjectionInLine(Line const& line, point<double> const& p);

// p unchanged when farther than limit from q, else moved directly away from q by min(limit - |p - q|,
// step).
point<double> adjustPointsForFleet(point<double> const& p, point<double> const& q, double limit, double step);

// The odometry state at time t (ms) from the two samples around it: on the arc between them, forwards
// from the newest, backwards from the oldest; a stored time gives that sample; an empty queue gives the
// all-zero state. Samples with a zero timestamp count as absent.
RobotState odometer_interpolation(uint64_t t, DataSynchronizer<RobotState> const& queue);

// The state moved to time t by the odometry motion between state.timestamp and t, with the newest
// odometry speeds (the given speed when the newest sample is more than 200 ms from t). The state comes
// back unchanged when either time has no odometry.
RobotState calc_state(RobotState const& state, RobotSpeed const& speed, DataSynchronizer<RobotState> const& queue,
                      uint64_t t);

YQ_ALGO_END

namespace algo {

// Rows of blocks, each a row of 10 m blocks, each the points that fall into it.
using LaserCloudBlocks = std::vector<std::vector<std::vector<PointTrust>>>;

// Side of a cloud block in metres.
constexpr double kCloudBlockSide = 10.0;

// Blocks of plain points (trust 100) over their bounding box, which becomes `range` (all zero for no
// points).
void point_list_to_laser_cloud_blocks(PointList const& points, LaserCloudBlocks& blocks, Range2D& range);

// Blocks of trusted points over `range`; the table is replaced. Always true.
bool ConvertGetLaserCloudBlocksFromPointListTrust(std::vector<PointTrust> const& points, Range2D range,
                                                  LaserCloudBlocks& blocks);

// The points of `blocks` and `points` rebuilt into blocks over their bounding box with its maxima
// extended to whole blocks (at least one per axis, so no point is lost), which becomes `range`.
// Always true.
bool ConvertAddPointListTrustToLaserCloudBlocks(std::vector<PointTrust> const& points, Range2D& range,
                                                LaserCloudBlocks& blocks);

// Blocks of the map's points (trust 100) over its point range, appended to `blocks` (pass it empty).
// False when the map has no points.
bool ConvertGetLaserCloudBlocksFromMapperMap(MapperMap const& map, LaserCloudBlocks& blocks);

// Extends the maxima of the map's point range so that both extents are whole multiples of 10 m. True;
// false for null.
bool ConvertGetPointRectFromMapperMap(MapperMap* map);

// Whether the point lies in the range, with the bounds truncated to integers (min <= v < max).
bool isContainsInRange2D(Range2D range, point<double> p);

// Cell range (in cells of `resolution`) of the view rectangle inside the map range.
void ConvertRectView2Block(Range2D const& mapRange, Range2D const& view, Range2D& out, double resolution);
// Cell of a point, limited to the map's cells; returns `out`.
point<double>& ConvertRectView2Block(Range2D const& mapRange, point<double> const& p, point<double>& out,
                                     double resolution);
// The block of a point and those of its neighbours closer than `margin` (as (column, row) pairs), sorted
// by column then row without duplicates.
void ConvertRectView2Block(Range2D const& mapRange, point<double> const& p, std::vector<point<double>>& out,
                           double blockSize, double margin);

// ---- Feasibility grids along routes ----

// Route-band grid (0.05 m) over the segments' anchor points widened by the widest width: each segment
// painted as bands of values 0, 6, ..., 252 that narrow towards its right-hand edge, the cloud points
// of the blocks under the grid carved out as discs of `radius`, only the largest region kept. Bands
// thinner than one pixel are drawn one pixel wide; a segment of zero length (no direction) paints no
// band, its ends still count for the grid's extent. False, grid untouched, when the counts of segments
// and widths differ, there is no segment, or the grid would exceed maxGridCells().
bool generate_feasible_map(LaserCloudBlocks const& blocks, Range2D const& range, std::vector<Line> const& lines,
                           std::vector<double> const& widths, double radius, GridMapFeasible& grid);

// Sets to 0 every cell within `radius` of a point's cell (a point's own cell at least). Nothing for no
// points or a resolution below 1e-8.
void update_laser_points(PointList const& points, double radius, GridMapFeasible& grid);

// Over the overlap of the two grids (start cells rounded, both stepped one cell at a time), the
// destination becomes the cell-wise minimum or maximum; unchanged elsewhere.
void copy_min_val(GridMapFeasible const& source, GridMapFeasible& destination);
void copy_max_val(GridMapFeasible const& source, GridMapFeasible& destination);

// Cells of value 0 with a non-zero 8-neighbour, as world points (origin + index * resolution), row by
// row; the second form only within `radius` of `center`, columns in the outer loop.
PointList get_fake_obstacles(GridMapFeasible const& grid);
PointList get_fake_obstacles(GridMapFeasible const& grid, point<double> const& center, double radius);

// The robot's outline at `pose`: the corners front-left, back-left, front-right, back-right, then the
// runs front-left to back-left and front-right to back-right (trunc((back + front) / spacing) steps) and
// front-left to front-right and back-left to back-right (trunc((left + right) / spacing) steps).
PointList generateRobotPoints(orientedpoint<double, double> const& pose, RobotShapeRect const& shape, double spacing);

// ---- Navigation debug view ----

// Folder of the debug view's video; by default the log folder beside the program's folder
// ("<program folder>/../log"). Takes effect before the first cvView call only (the first call fixes
// the video's name for the process).
void setNavViewLogFolder(std::string const& folder);
// The video file of the debug view: "nav<year>-<month>-<day>_<hour>_<minute>.avi" in the log folder,
// fixed by the first cvView call; empty before it.
std::string navViewVideoPath();

// One frame of the navigation debug picture: the map (cropped around the pose to a square of
// `cropSize` metres when `crop`), the robot outline, three scans in the robot frame (red, green,
// white), the driven path (yellow), the pose, markers a..c in the robot frame and d in the world frame
// when their flags are set, a red line when `linePoints` holds exactly two points, the caption and the
// speeds as text; shown in a window only where a display is configured (DISPLAY set), then appended to
// the video. The canvas and the video are shared by all calls of the process, guarded by one mutex.
void cvView(GridMapProb const& map, RobotShapeRect const& shape, PointList const& scan1, PointList const& scan2,
            PointList const& scan3, std::vector<RobotState> const& path, orientedpoint<double, double> const& pose,
            RobotSpeed const& cmdSpeed, RobotSpeed const& actualSpeed, point<double> const& markerA,
            point<double> const& markerB, point<double> const& markerC, point<double> const& markerD,
            bool showMarkersABC, bool showMarkerD, PointList const& linePoints, std::string const& caption, bool crop,
            double cropSize, int wait, std::string const& windowName);

}  // namespace algo
