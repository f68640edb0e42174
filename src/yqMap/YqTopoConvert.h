#pragma once
// Reading the navigation form of a map (B.yaml, B.pgm, B.yaml.yqmap) into the host's map layers.
// Stateless; runs on the caller's thread.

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

// Obstacle points, probability grid and trust grid of the navigation form of `path` (resolution 0.05).
// False, printing "Cannot find yaml", when the description cannot be read (outputs unchanged), or when
// the image cannot be read.
bool readYqMap(std::string const& path, algo::PointList& points, algo::GridMapProb& prob, algo::GridMapTrust& trust);

// A goal or route of the topology file as a host map object: goals become RobotHome (goal type 0) or
// GoalWithHeading with a subtype from the goal type; routes become Route objects with their goal names,
// integer attribute, distance and value.
algo::MapObject convertMapObj(GoalObject const& goal);
algo::MapObject convertMapObj(RouteObject const& route);

// Appends the goals and routes of path + ".yaml.yqmap" to the object list of `map` (not cleared). A
// missing or empty topology file adds nothing.
void readYqTopoMap(std::string const& path, algo::MapperMap& map);

}  // namespace yqind_libs
