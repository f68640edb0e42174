#pragma once
// Path checks against the travel map's feasibility grid (0 = blocked), path smoothing, the growth of
// obstacle points into outlines, and the feasibility grid drawn from the routes of a topology map.
// Free functions, stateless, any thread (the grids they read must not change meanwhile).
//
// World to cell: column round((x - origin x) / resolution), row likewise, halves away from zero.

#include <QVector>

#include <vector>

#include "loc/grid_map.h"
#include "nav/base/nav_types.h"
#include "nav/map_reader/map_objects.h"

namespace yqind_libs {

class MapReader;
class TravelMap;

// Walks the cells of the line from start to end; false at the first cell whose value equals `blocked`
// (a cell outside the grid has the value -1), with obs = [start, end, that cell's centre]; true when no
// cell matches (obs then holds three (0, 0) points). With blocked 0, cells outside the grid are free.
// A null grid, a grid without a positive resolution, a line with a non-finite end or one too long for
// the cell walk cannot be checked: one line on standard output and false.
bool lineFreeCheck(Line const& line, GridMapFeasible const* grid, double blocked, PointList& obs);
// lineFreeCheck on each segment in order; the first false is returned (obs describes that segment).
// True for fewer than two nodes.
bool pathFreeCheck(RobotPath const& path, GridMapFeasible const* grid, double blocked, PointList& obs);
// The whole path (dist -1) or subPath(path, dist, false) free of blocked cells of the travel map's grid.
// False for a null map.
bool pathSafeCheck(RobotPath const& path, TravelMap* map, double dist);
// The straight segment a -> b crosses no blocked cell.
bool collisionCheck(point<double> const& a, point<double> const& b, TravelMap* map);
// Removes intermediate nodes wherever the shortcut past them is free and shorter than 0.5 m.
void SmoothPath(RobotPath& path, TravelMap* map);
// SmoothPath, then drops the middle node of nearly straight (below 5 degrees) and nearly reversing
// (above 170 degrees) corners.
void SmoothPathLine(RobotPath& path, TravelMap* map);
// Centres of the grid cells on the ring of radius `radius` around each point (a circle of cells, not a
// disc). A copy of the points when the radius is below 1e-4 or below the resolution, or the list is
// empty. A grid that would exceed the grids' size rule gives the size message and an empty list.
PointList inflatePointList(PointList const& points, double radius, double resolution);
// Appends each route's segment and distance value to the lists (not cleared); false for no routes.
bool ConvertGetRouteListAndDist(QVector<RouteObject> const& routes, std::vector<Line>* lines,
                                std::vector<double>* dists);
// Draws the map's routes as 2 m wide free corridors (255) on a 0.05 m grid over the reader's rectangle
// and cuts a disc of `radius` around every obstacle point (0); everything else is 0. True when drawn. A
// rectangle with a negative or non-finite side, or more cells than the size rule allows, prints the size
// message, leaves `grid` empty and returns false; non-finite route ends and points are skipped.
bool generateFeasibleMap(PointList& points, MapReader& reader, GridMapFeasible* grid, double radius);

}  // namespace yqind_libs
