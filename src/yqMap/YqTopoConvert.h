#pragma once
// The two forms of a map and the bridge between them. The navigation form is B.yaml, B.pgm and the
// topology file B.yaml.yqmap; the text-map form is B.map, B.map.yaml and the trust image
// B.map_trust.pgm. The readers turn the navigation form into the host's map layers; the whole-map
// conversions write one form from the other. Stateless free functions on the caller's thread; they
// lock no files. Messages go to standard output, where the map studio and the tools read them.

#include <string>

#include "algo/foundation/grid_map.h"
#include "algo/foundation/map_reader_mapper.h"
#include "algo/foundation/utils.h"
#include "nav/map_reader/map_objects.h"

namespace yqind_libs {

// Image cells of the navigation occupancy image to obstacle points and trust grid: every non-zero cell
// (row i bottom-up, column j) is a point origin + (j, i) * resolution; the trust grid starts at 100 and
// each obstacle writes its code into the 3 x 3 cells around it (later obstacles win). `codes` are the
// navigation image codes (100, 50, 250 or 0), row 0 the lowest y.
void convertMapData(std::vector<std::vector<uint8_t>> const& codes, double resolution,
                    algo::point<double> const& origin, algo::PointList& points, algo::GridMapTrust& trust);

// Obstacle points and trust grid of the navigation form of `path` (resolution 0.05 whatever the
// description says). False with a line on standard output, outputs unchanged: "Cannot find yaml" when
// path + ".yaml" is missing, a line naming the file when its "origin" holds fewer than two numbers or
// when path + ".pgm" cannot be read or holds no pixel.
bool readYqMap(std::string const& path, algo::PointList& points, algo::GridMapTrust& trust);
// The same plus the probability grid over the trust grid's geometry.
bool readYqMap(std::string const& path, algo::PointList& points, algo::GridMapProb& prob, algo::GridMapTrust& trust);

// A goal or route of the topology file as a host map object: goals become RobotHome (goal type 0) or
// GoalWithHeading with a subtype from the goal type; routes become Route objects with their goal names,
// integer attribute, distance and value.
algo::MapObject convertMapObj(GoalObject const& goal);
algo::MapObject convertMapObj(RouteObject const& route);

// A goal-like map object as a topology goal with the given id: RobotHome gives goal type 0, other kinds
// the type of their goal subtype (0 -> 2, 1 -> 3, 2 -> 5, 3 -> 4, any other -> 1).
GoalObject convertYqMapObj(algo::MapObject const& object, int id);
// A Route object as a topology route with its goal names and attributes; ids and positions stay 0.
RouteObject convertYqMapObj(algo::MapObject const& object);

// Navigation form of B to text-map form: B.map (obstacle points plus the grid's two corners, goals and
// routes of the topology file), B.map.yaml and the trust image (trust cut to 200). Every file is
// written beside its target first and all are renamed at the end, so a failure or a crash leaves the
// earlier files. False, with a line naming what failed, when the navigation form cannot be read or a
// file cannot be written; nothing is replaced then.
bool convertFromYqMap(std::string const& path);

// Text-map form of B to navigation form at `resolution` metres per cell: B.pgm (black where the
// probability of an obstacle is above 250 of 255, over the trust image's size), B.yaml and the topology
// file with the RobotHome and GoalWithHeading objects as goals and the Route objects as routes. A
// route naming a goal that no object has is left out with a line naming it. Written as one set like
// convertFromYqMap; false, with a line, when the description ("Cannot find yaml"), the trust image
// ("Cannot open trust map file") or the text map cannot be read, the resolution is not positive, or a
// file cannot be written.
bool convert2YqMap(std::string const& path, double resolution);

// Appends the goals and routes of path + ".yaml.yqmap" to the object list of `map` (not cleared). A
// missing or empty topology file adds nothing and gives true; a file of more objects than the reader
// takes (MapReader::kMaxObjects) adds nothing and gives false, with a line naming it.
bool readYqTopoMap(std::string const& path, algo::MapperMap& map);

}  // namespace yqind_libs
