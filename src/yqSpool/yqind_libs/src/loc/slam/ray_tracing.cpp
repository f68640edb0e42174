/*
 * Converts the two end cells to the foundation's point type, runs its line walk into a local list
 * and converts the result back; the form that returns a list goes through the start-to-end one.
 */
#include "loc/slam/ray_tracing.h"

#include "algo/foundation/ray_tracing.h"
#include "loc/slam/core_bridge.h"

namespace yqind_libs {

namespace {

::algo::point<int> coreCell(point<int> const& c) { return ::algo::point<int>(c.x, c.y); }

}  // namespace

void gridLineCore(point<int> const& start, point<int> const& end, std::vector<point<int>>& cells) {
    std::vector<::algo::point<int>> line;
    ::algo::gridLineCore(coreCell(start), coreCell(end), line);
    // Assignment replaces the caller's list, so a reused one keeps no cells of an earlier line.
    cells = core_bridge::fromCore(line);
}

void gridLine(point<int> const& start, point<int> const& end, std::vector<point<int>>& cells) {
    std::vector<::algo::point<int>> line;
    ::algo::gridLine(coreCell(start), coreCell(end), line);
    cells = core_bridge::fromCore(line);
}

std::vector<point<int>> rayTrace(point<int> const& start, point<int> const& end) {
    std::vector<point<int>> cells;
    gridLine(start, end, cells);
    return cells;
}

}  // namespace yqind_libs
