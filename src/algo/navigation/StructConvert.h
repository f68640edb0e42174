#pragma once
// Conversions between the working map (`algo::MapperMap`, metres and radians) and the compact map
// structure `_t_map` (millimetres and degrees): the object records, the header, the grid blocks and the
// laser-cloud blocks; the route network of a map and the feasibility grid painted along its routes.
//
// Lengths enter a record as round(value * 1000), halves away from zero (values beyond the int32 range
// are held at its ends, NaN gives 0); headings as degrees in float. Functions keep no state and may run
// on any thread; each call works on the structures it is given only.

#include <string>
#include <vector>

#include "algo/foundation/grid_map.h"
#include "algo/foundation/map_reader_mapper.h"
#include "algo/foundation/utils.h"
#include "algo/navigation/nav_utils.h"
#include "algo/navigation/t_map.h"

namespace cv {
class Mat;
}

namespace algo {

// round(metres * 1000), halves away from zero, held at the int32 ends; NaN gives 0.
int32_t structMillimetres(double metres);

// Object to record. The record is zeroed first. Texts enter their 100-byte fields as at most 99 bytes
// and a zero (longer texts are cut). False, record untouched, when `record` is null.
bool ConvertMapObject2T_struct(_t_area* record, MapObject object);
bool ConvertMapObject2T_struct(_t_fbline* record, MapObject object);
bool ConvertMapObject2T_struct(_t_vline* record, MapObject object);
bool ConvertMapObject2T_struct(_t_landmark* record, MapObject object);
bool ConvertMapObject2T_struct(_t_goal* record, MapObject object);
bool ConvertMapObject2T_struct(_t_route* record, MapObject object);

// Record to object. Sets the kind code, the type and the record's fields on `object` and leaves the
// rest as it was (pass a cleared object). Areas: kind 1 is a forbidden area, any other a special
// area; stations: kind 1 is a goal (GoalWithHeading), any other a home. A record text without a zero
// inside its field is read up to the field's end. False, object untouched, when `object` is null.
bool ConvertT_struct2MapObject(MapObject* object, _t_area record, int kind);
bool ConvertT_struct2MapObject(MapObject* object, _t_fbline record);
bool ConvertT_struct2MapObject(MapObject* object, _t_vline record);
bool ConvertT_struct2MapObject(MapObject* object, _t_landmark record);
bool ConvertT_struct2MapObject(MapObject* object, _t_goal record, int kind);
bool ConvertT_struct2MapObject(MapObject* object, _t_route record);

// Header and object sections of `map` into `s`: the header is zeroed and given the point range, the
// objects are counted into sections whose counts add to what `s` holds (pass zero section headers),
// each non-empty section gets a malloc'ed array in object order. Dock, box-obstacle and path-point
// objects are not carried; the block section is not touched. False when `s` is null.
bool ConvertMapperMap2T_map(_t_map* s, MapperMap const& map);

// `s` into `map`: the points of every block, resolution 0.02, no line range, the header extents as the
// point range, the objects section by section (forbidden areas, special areas, forbidden lines, goals,
// homes, landmarks, routes, vision lines) and their forbidden lines. A section or block whose count is
// non-zero but whose array is missing is reported and read as empty. False when a pointer is null.
bool ConvertT_map2MapperMap(_t_map* s, MapperMap* map);

// Forbidden segments of the objects: a ForbiddenLine as its two points, a ForbiddenArea as the four
// sides of its rectangle placed by its pose.
std::vector<Line> grapForbiddenLine(std::vector<MapObject> const& objects);

// ---- Laser-cloud blocks and grid blocks ----

// Trust of a trust-image pixel: the value itself when it is a multiple of 50, else the nearest step
// of 50 below 200 (0 up to 24, 50 for 25..74, ..., 200 from 175).
uint8_t trustOfPixel(uint8_t value);

// Trust from the trust image "<path>_trust.pgm" placed by "<path>.yaml" (its "origin"), 0.05 m per
// pixel; points outside the image get 100. False, blocks unchanged, when the description cannot be
// opened ("Read map failed. Cannot find: <path>" on standard output) or cannot be read.
bool ConvertReadPGM2PointListTrust(std::string const& path, LaserCloudBlocks& blocks);

// The 0.05 m feasibility grid of the blocks of `s`. False when a pointer is null or `s` has no blocks.
bool ConvertT_map2FeasibleMap(_t_map* s, GridMapFeasible* grid);

// `grid` into the blocks of `s` (allocated when `s` has none), n = round(10 / resolution) cells per
// block side written into the corner at the block's minimum x and y; block cells beyond the grid are
// 255. True at once for an empty grid. False when `s` is null, the grid is finer than 0.05 m or its
// cells do not match its size.
bool ConvertFeasibleMap2T_map(_t_map* s, GridMapFeasible const& grid);

// Cloud blocks into the blocks of `s` (allocated when `s` has none): squares, point counts, point
// records. The table is checked first: every row must have as many blocks as `s` has per row and the
// rows must fit into the block rows of `s`; a mismatch, a null `s` or an empty table gives false with
// `s` unchanged.
bool ConvertlaserCloudBlocks2T_map(_t_map* s, LaserCloudBlocks const& blocks);

// Blocks of `s` as cloud blocks, row by row; an incomplete last row is dropped. False when a pointer
// is null.
bool ConvertT_map2LaserCloudBlocks(_t_map* s, LaserCloudBlocks* blocks);

// ---- Route lists and route grids ----

// One segment per route (station to station by name, (0, 0) for a name not found; the search stops at
// the second match). False when the map has no objects.
bool ConvertGetRouteList(MapperMap const& map, std::vector<Line>* lines);
// The same, plus route distance / 1000 per route as its width.
bool ConvertGetRouteListAndDist(MapperMap const& map, std::vector<Line>* lines, std::vector<double>* widths);

// Feasibility grid (0.05 m) over the map's point range: every route drawn as a band of values rising
// towards its centre line (`width` metres wide), map points carved out as discs of `radius`, only the
// largest region kept. Bands thinner than one pixel are drawn one pixel wide. A map without routes
// gives an all-zero grid. False when `grid` is null or the grid would exceed maxGridCells().
bool ConvertGetFeasibleMap(MapperMap const& map, GridMapFeasible* grid, double width, double radius);
// As above with each route's own width value, taken directly as the band's thickness factor in pixels.
bool ConvertGetDistFeasibleMap(MapperMap const& map, GridMapFeasible* grid, double radius);

// The image with every contour but the one with the most points filled with 0 (the first wins a tie);
// an image without contours comes back unchanged. Takes an 8-bit single-channel image.
cv::Mat ConvertFindContours(cv::Mat image);

// Segment helpers: the normal vector (y2 - y1, x1 - x2) as the second point; the point one unit along
// the segment; the point `length` along it. A zero-length segment gives a non-finite direction.
bool ConvertGetLineNormalVector(Line line, Line* out);
bool ConvertGetLineUnitVector(Line line, Line* out);
bool ConvertSetLineLength(Line line, Line* out, double length);

}  // namespace algo
