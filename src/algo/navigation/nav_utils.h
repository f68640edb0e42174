#pragma once
// Laser-cloud blocks: a map's points cut into 10 m blocks, each point with its trust, and the index
// arithmetic that turns a view rectangle or a point into block or cell indices.
//
// Bucketing: column = trunc((x - x min) / 10), row = trunc((y - y min) / 10); an index equal to the
// column (row) count goes into the last column (row); a point with a larger or negative index is
// skipped. Row r of the table covers y from y min + 10 r, column c likewise x. The range is kept by the
// caller next to the table. Functions keep no state.

#include <string>
#include <vector>

#include "algo/foundation/grid_map.h"
#include "algo/foundation/map_reader_mapper.h"
#include "algo/foundation/utils.h"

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
// thinner than one pixel are drawn one pixel wide. False, grid untouched, when the counts of segments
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
