// The grid planner's search: best-first over the feasibility grid with an index per cell.
#include "algo/navigation/pathplan/grid_path_plan.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <set>
#include <tuple>
#include <vector>

#include "algo/navigation/pathplan/travel_map.h"

// Searches the feasibility grid from the start's cell to the goal's and writes the outcome to
// planResult_ and, on success, path_. loadTravelMap must have succeeded first, because
// executeAlgorithm reads the grid through the stored pointer. The search refuses inconsistent
// grids and unusable poses, turns both poses into cell indices, expands cells in order of
// estimated total cost and finally follows the predecessors back from the goal. Cell records, cell
// states and the ordered open set describe the same cells and must change together.
YQ_ALGO_BEGIN

namespace {

// Cell coordinates beyond this are refused before the search: no grid is that large, and the cast of
// a larger value to int would be undefined.
constexpr double kGridPlanMaxCell = 1e9;

// Per-cell bookkeeping of the search, kept small (16 bytes plus one state byte per cell) because one
// planning touches a record for every cell of the grid. The open set holds (f, entry number, cell) so
// that among equal f the node that entered first comes first; h is recomputed from the cell.
struct GridSearchCell {
    double g{0.0};
    // Part of the cell's key in the open set; it must match the stored key for the cell to be
    // found again.
    uint32_t entry{0};
    // -1 means no predecessor and ends the walk back from the goal.
    int32_t pred{-1};
};
// A cell goes from none to open to closed and never back.
enum : uint8_t { kGridCellNone = 0, kGridCellOpen = 1, kGridCellClosed = 2 };

}  // namespace

bool GridPathPlan::loadTravelMap(MapHolder*, TravelMap* travel) {
    // A null travel map leaves an earlier loaded one in place.
    if (travel == nullptr) {
        std::cout << "GridPathPlan: no travel map given." << std::endl;
        return false;
    }
    travel_ = travel;
    grid_ = travel->getFeasibleMapPtr();
    mapLoaded_ = true;
    return true;
}

double GridPathPlan::distance(GridPathNode const& a, GridPathNode const& b, int mode) const {
    // Converted to double before subtracting, so distant cells cannot overflow int.
    double const dc = static_cast<double>(a.column) - b.column;
    double const dr = static_cast<double>(a.row) - b.row;
    if (mode == 1) {
        return std::fabs(dc) + std::fabs(dr);
    }
    return std::hypot(dc, dr);
}

bool GridPathPlan::canReach(GridPathNode const& node, GridMapFeasible const& grid) const {
    if (!grid.inMap(node.row, node.column)) {
        return false;
    }
    size_t const i = static_cast<size_t>(node.row) * static_cast<size_t>(grid.width) + static_cast<size_t>(node.column);
    // The size check covers a cell array shorter than width times height.
    return i < grid.cells.size() && grid.cells[i] != 0;
}

void GridPathPlan::executeAlgorithm() {
    GridMapFeasible const& grid = *grid_;
    // The sizes are tested for being positive before they are converted to size_t. The match with
    // the cell count lets the search index grid.cells after inMap alone.
    if (grid.width < 1 || grid.height < 1 ||
        grid.cells.size() != static_cast<size_t>(grid.width) * static_cast<size_t>(grid.height)) {
        std::cout << "GridPathPlan: the travel map's grid is empty or inconsistent (" << grid.width << " x "
                  << grid.height << ", " << grid.cells.size() << " cells)." << std::endl;
        planResult_ = kPlanNoPath;
        return;
    }
    double const sc = (start_.x - grid.origin.x) / grid.resolution;
    double const sr = (start_.y - grid.origin.y) / grid.resolution;
    double const gc = (goal_.x - grid.origin.x) / grid.resolution;
    double const gr = (goal_.y - grid.origin.y) / grid.resolution;
    // A resolution of 0 yields infinity or NaN above and is refused here. The headings are checked
    // as well, although they choose no cell, because both poses are copied into the path.
    auto usable = [](double v) { return std::isfinite(v) && std::fabs(v) < kGridPlanMaxCell; };
    if (!usable(sc) || !usable(sr) || !usable(gc) || !usable(gr) || !std::isfinite(start_.theta) ||
        !std::isfinite(goal_.theta)) {
        std::cout << "GridPathPlan: start (" << start_.x << ", " << start_.y << ", " << start_.theta << ") or goal ("
                  << goal_.x << ", " << goal_.y << ", " << goal_.theta << ") is not a usable pose." << std::endl;
        planResult_ = kPlanNoPath;
        return;
    }
    // The limit of 1e9 fits an int, so these casts are defined. With origin 0 and resolution 0.05,
    // x = 1.23 gives 24.6 and column 24; x = -0.02 gives -0.4 and still column 0.
    int const startCol = static_cast<int>(sc), startRow = static_cast<int>(sr);
    int const goalCol = static_cast<int>(gc), goalRow = static_cast<int>(gr);

    // Cells of the grid are indexed row-major; the start may lie outside the grid and then has the
    // extra last slot (its neighbours inside the grid are still reachable from it).
    int64_t const cellCount = static_cast<int64_t>(grid.width) * grid.height;
    // Predecessors are stored as int32_t, and the extra slot's index equals cellCount, so that
    // value must fit too.
    if (cellCount >= INT32_MAX) {
        std::cout << "GridPathPlan: a grid of " << cellCount << " cells is too large to search." << std::endl;
        planResult_ = kPlanNoPath;
        return;
    }
    bool const startInGrid = grid.inMap(startRow, startCol);
    int64_t const startIndex = startInGrid ? static_cast<int64_t>(startRow) * grid.width + startCol : cellCount;
    bool const goalInGrid = grid.inMap(goalRow, goalCol);
    // Start and goal in one cell share an index even outside the grid, and the search then ends
    // before expanding anything. A goal elsewhere outside the grid gets -1, which no cell matches,
    // so the search runs until the open set is empty.
    int64_t const goalIndex = startCol == goalCol && startRow == goalRow
                                  ? startIndex
                                  : (goalInGrid ? static_cast<int64_t>(goalRow) * grid.width + goalCol : -1);

    std::vector<GridSearchCell> cells(static_cast<size_t>(cellCount + 1));
    std::vector<uint8_t> cellState(static_cast<size_t>(cellCount + 1), kGridCellNone);
    std::set<std::tuple<double, uint32_t, int64_t>> open;
    uint32_t entries = 0;
    auto colOf = [&](int64_t i) { return i == cellCount ? startCol : static_cast<int>(i % grid.width); };
    auto rowOf = [&](int64_t i) { return i == cellCount ? startRow : static_cast<int>(i / grid.width); };
    auto goalDist = [&](int c, int r) {
        return std::hypot(static_cast<double>(c) - goalCol, static_cast<double>(r) - goalRow);
    };

    GridSearchCell& first = cells[static_cast<size_t>(startIndex)];
    cellState[static_cast<size_t>(startIndex)] = kGridCellOpen;
    first.entry = entries++;
    open.emplace(first.g + goalDist(startCol, startRow), first.entry, startIndex);

    // The four straight neighbours come first because the step cost below is chosen by k < 4. The
    // order also settles ties, since it decides the entry numbers.
    static int const kNeighbourCol[8] = {-1, 1, 0, 0, -1, 1, 1, -1};
    static int const kNeighbourRow[8] = {0, 0, -1, 1, -1, 1, -1, 1};
    long long iteration = 1;
    bool found = false;
    while (true) {
        // Stopping here costs no path length. The goal was entered from the open cell with the
        // smallest f, and next to the goal the estimate equals the step cost, so the goal's cost
        // is that same f. The estimate never exceeds the real remaining cost, so no other open
        // cell can lead to a cheaper path, apart from rounding.
        if (goalIndex >= 0 && cellState[static_cast<size_t>(goalIndex)] == kGridCellOpen) {
            found = true;
            break;
        }
        // The set is never empty here: the start was entered before the loop, and the loop ends
        // below as soon as the set runs empty.
        int64_t const current = std::get<2>(*open.begin());
        open.erase(open.begin());
        GridSearchCell const& cur = cells[static_cast<size_t>(current)];
        cellState[static_cast<size_t>(current)] = kGridCellClosed;
        int const cc = colOf(current), cr = rowOf(current);
        for (int k = 0; k < 8; ++k) {
            int const nc = cc + kNeighbourCol[k], nr = cr + kNeighbourRow[k];
            // Must precede the index computation, since a column outside the grid would otherwise
            // land in another row. The start's own cell gets no such test and may be blocked.
            if (!grid.inMap(nr, nc)) {
                continue;
            }
            int64_t const ni = static_cast<int64_t>(nr) * grid.width + nc;
            if (grid.cells[static_cast<size_t>(ni)] == 0) {
                continue;
            }
            GridSearchCell& next = cells[static_cast<size_t>(ni)];
            uint8_t& nextState = cellState[static_cast<size_t>(ni)];
            // A closed cell already has its lowest cost, because the straight-line estimate falls
            // by no more than the cost of a step.
            if (nextState == kGridCellClosed) {
                continue;
            }
            double const h = goalDist(nc, nr);
            double const cost = cur.g + (k < 4 ? 1.0 : std::sqrt(2.0));
            if (nextState == kGridCellNone) {
                nextState = kGridCellOpen;
                next.g = cost;
                next.pred = static_cast<int32_t>(current);
                next.entry = entries++;
                open.emplace(next.g + h, next.entry, ni);
            } else if (next.g > cost) {
                // The old key has to be rebuilt exactly, so the erase comes before g and entry
                // change. The new entry number puts the cell behind others of equal f.
                open.erase(std::make_tuple(next.g + h, next.entry, ni));
                next.g = cost;
                next.pred = static_cast<int32_t>(current);
                next.entry = entries++;
                open.emplace(h + next.g, next.entry, ni);
            }
        }
        // A goal entered in this pass is itself in the set, so this exit is taken only when it was
        // not reached.
        if (open.empty()) {
            break;
        }
        ++iteration;
        if (iteration % 10000 == 0) {
            std::cout << "Iteration:" << iteration << "..." << std::endl;
        }
    }
    std::cout << "Iteration count:" << iteration << std::endl;

    if (!found) {
        planResult_ = kPlanNoPath;
        return;
    }
    planResult_ = kPlanSucceed;
    std::vector<RobotState> reversed;
    // The goal test comes first, so when start and goal share a cell the path holds the goal state
    // alone.
    for (int64_t i = goalIndex; i >= 0; i = cells[static_cast<size_t>(i)].pred) {
        if (i == goalIndex) {
            reversed.push_back(goal_);
        } else if (i == startIndex) {
            reversed.push_back(start_);
        } else {
            RobotState s;
            // The added 0.5 gives the cell's centre: column 24 at resolution 0.05 and origin 0
            // becomes 1.225.
            s.x = grid.origin.x + (colOf(i) + 0.5) * grid.resolution;
            s.y = grid.origin.y + (rowOf(i) + 0.5) * grid.resolution;
            reversed.push_back(s);
        }
    }
    path_.assign(reversed.rbegin(), reversed.rend());
}

YQ_ALGO_END
