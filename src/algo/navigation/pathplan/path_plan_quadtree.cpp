// The quadtree planner: map loading, dynamic obstacles and the A* search over leaf cells.
#include "algo/navigation/pathplan/path_plan_quadtree.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>

#include "algo/navigation/pathplan/path_utils.h"
#include "yqMap/map_data.h"

// Plans a path with an A* search over the leaf cells of a quadtree. Loading scales the map's
// points and lines to millimetres and builds the tree and the map range from them. A planning then
// scales start and goal, swaps the obstacle points in the tree and searches, in that order. Tree
// coordinates are map millimetres minus the lower corner of mapRange_, so the obstacle step and
// the search subtract that corner on the way in, and the search adds it back to the path.
YQ_ALGO_BEGIN

namespace {

// Orders by f alone, so a set with this comparator holds one node per f value and refuses a second
// one, even for another cell.
struct QuadNodeByF {
    bool operator()(AStartNode const& a, AStartNode const& b) const { return a.f < b.f; }
};
using QuadNodeSet = std::set<AStartNode, QuadNodeByF>;

// The set is sorted by f, so finding a cell means walking it from the front.
QuadNodeSet::iterator quadFindCell(QuadNodeSet& set, stg_cell_t const* cell) {
    return std::find_if(set.begin(), set.end(), [cell](AStartNode const& n) { return n.cell == cell; });
}

}  // namespace

PathPlanQuadtree::PathPlanQuadtree() { dynamicPoints_.reserve(static_cast<size_t>(dynamic_capacity)); }

bool PathPlanQuadtree::loadTravelMap(MapHolder* holder, TravelMap* /*travel*/) {
    if (holder == nullptr) {
        std::cout << "Quadtree planner: no map holder given." << std::endl;
        return false;
    }
    MapperMap const& map = holder->mapperMap();
    Range2D range;
    std::vector<point<double>> points;
    points.reserve(map.points.size());
    bool first = true;
    for (auto const& p : map.points) {
        double const x = p.x * 1000.0;
        double const y = p.y * 1000.0;
        // Tested after the scaling, so a finite value that overflows to infinity is dropped too
        // and cannot spoil the range.
        if (!std::isfinite(x) || !std::isfinite(y)) {
            continue;  // a point that is not a number cannot be placed
        }
        points.emplace_back(x, y);
        if (first) {
            range = Range2D();
            range.xmin = range.xmax = x;
            range.ymin = range.ymax = y;
            first = false;
        } else {
            range.xmin = std::min(range.xmin, x);
            range.xmax = std::max(range.xmax, x);
            range.ymin = std::min(range.ymin, y);
            range.ymax = std::max(range.ymax, y);
        }
    }
    std::vector<Line> lines;
    // Only the points set the range; a forbidden line that reaches beyond them does not widen it.
    for (Line const& l : map.forbiddenLines) {
        lines.emplace_back(l.x1 * 1000.0, l.y1 * 1000.0, l.x2 * 1000.0, l.y2 * 1000.0);
    }
    // Must be set before build. A safe distance of 0.3 m becomes 300 mm.
    tree_.inflate_radius = safeDist_ * 1000.0;
    mapLoaded_ = tree_.build(range, points, lines);
    if (mapLoaded_) {
        planResult_ = kPlanUnderWay;
        mapRange_ = range;
    } else {
        std::cout << "Build quadtree failed." << std::endl;
    }
    return mapLoaded_;
}

void PathPlanQuadtree::prepareProcess() {
    // Scales in place, so it must run once for each new start and goal: 2 m becomes 2000, and a
    // second run would make it 2000000.
    start_.x *= 1000.0;
    start_.y *= 1000.0;
    goal_.x *= 1000.0;
    goal_.y *= 1000.0;
}

void PathPlanQuadtree::modifyCurrentMap() {
    stg_matrix_t* matrix = tree_.getQuadTreeMatrix();
    void* model = tree_.getLaserModel();
    if (matrix == nullptr) {
        std::cout << "ModifyCurrentMap: no matrix" << std::endl;
        return;
    }
    if (model == nullptr) {
        std::cout << "ModifyCurrentMap: no laser model" << std::endl;
        return;
    }
    // The previous planning's points belong to the same model and are taken out first, so old
    // obstacles do not stay in the tree.
    stg_matrix_remove_object(matrix, model);
    std::vector<point<double>> inflated = inflatePointList(obstaclePoints_, safeDist_, 0.05);
    dynamicPoints_.clear();
    // Over capacity the last points are kept: with 11000 inflated points and a capacity of 10820,
    // copying starts at index 180.
    size_t const first =
        inflated.size() > static_cast<size_t>(dynamic_capacity) ? inflated.size() - dynamic_capacity : 0;
    std::vector<double> flat;
    for (size_t i = first; i < inflated.size(); ++i) {
        // With xmin at -2000 mm, an obstacle at x = 1.5 m lands at 1500 + 2000 = 3500 in the
        // matrix.
        point<double> const p(inflated[i].x * 1000.0 - mapRange_.xmin, inflated[i].y * 1000.0 - mapRange_.ymin);
        dynamicPoints_.push_back(p);
        flat.push_back(p.x);
        flat.push_back(p.y);
    }
    if (!dynamicPoints_.empty()) {
        stg_matrix_points(matrix, flat.data(), static_cast<int>(dynamicPoints_.size()), model, 0.0, 0.0);
    }
}

void PathPlanQuadtree::executeAlgorithm() {
    planResult_ = kPlanUnderWay;
    iterations_ = 0;
    path_.clear();
    stg_matrix_t* matrix = tree_.getQuadTreeMatrix();
    RobotState const S = start_;
    RobotState const G = goal_;
    auto const toMetres = [this] {
        for (RobotState& s : path_) {
            s.x *= 0.001;
            s.y *= 0.001;
        }
    };
    if (matrix == nullptr || matrix->root == nullptr) {
        std::cout << "PathPlan failed : no quad tree!" << std::endl;
        planResult_ = kPlanNoPath;
        return;
    }
    double const x0 = mapRange_.xmin;
    double const y0 = mapRange_.ymin;
    stg_cell_t* goalCell = stg_cell_locate(matrix->root, G.x - x0, G.y - y0);
    // The goal is tested before the start, so a planning with both ends bad reports the goal. The
    // straight pair S, G is still returned as the path.
    if (goalCell == nullptr || goalCell->size < min_cell_size) {
        planResult_ = kPlanGoalBlocked;
        path_ = {S, G};
        toMetres();
        return;
    }
    stg_cell_t* startCell = stg_cell_locate(matrix->root, S.x - x0, S.y - y0);
    // Only a start outside the tree is refused. Its cell may be narrower than min_cell_size, so a
    // robot standing close to an obstacle can still plan its way out.
    if (startCell == nullptr) {
        planResult_ = kPlanStartBlocked;
        path_ = {S, G};
        toMetres();
        return;
    }

    QuadNodeSet open;
    QuadNodeSet closed;
    double const h0 = std::hypot(startCell->x - goalCell->x, startCell->y - goalCell->y);
    open.insert({startCell, nullptr, h0, 0.0, h0});
    // Adds up to 1 mm to each h, so cells at equal distances rarely share an f value, which the
    // sets could not hold twice.
    std::uniform_real_distribution<double> tie(0.0, 1.0);
    double const spanX = mapRange_.xmax - mapRange_.xmin;
    double const spanY = mapRange_.ymax - mapRange_.ymin;
    AStartNode const* found = nullptr;
    AStartNode foundOpen;
    while (!open.empty() && iterations_ < max_iterations) {
        ++iterations_;
        if (iterations_ % 100 == 0) {
            std::cout << "Iteration:" << iterations_ << "..." << std::endl;
        }
        // The search ends once the goal cell is open, without waiting for it to have the lowest f.
        // If start and goal share a cell, this happens in the first round.
        auto const atGoal = quadFindCell(open, goalCell);
        if (atGoal != open.end()) {
            foundOpen = *atGoal;
            found = &foundOpen;
            break;
        }
        AStartNode const current = *open.begin();
        open.erase(open.begin());
        closed.insert(current);
        auto const stored = quadFindCell(closed, current.cell);
        if (stored == closed.end()) {
            continue;  // dropped on an equal f
        }
        // Elements of a std::set keep their address and closed never loses one, so parent pointers
        // stay valid until the path is read.
        AStartNode const* parent = &*stored;
        stg_cell_t* here = stg_cell_locate(matrix->root, current.cell->x, current.cell->y);
        if (here == nullptr) {
            continue;
        }
        std::vector<stg_cell_t*> neighbours;
        for (auto const& p : stg_neighbour_probes(here, true)) {
            stg_cell_t* n = stg_cell_locate(matrix->root, p.x, p.y);
            // Several probes can land in the same large neighbour; it is taken once.
            if (n == nullptr || std::find(neighbours.begin(), neighbours.end(), n) != neighbours.end()) {
                continue;
            }
            if (n->x < 0.0 || n->x > spanX || n->y < 0.0 || n->y > spanY) {
                continue;
            }
            neighbours.push_back(n);
        }
        for (stg_cell_t* n : neighbours) {
            if (n->size < min_cell_size || quadFindCell(closed, n) != closed.end()) {
                continue;
            }
            // From node position (100, 100) to (400, 500) is 500 mm, so a current g of 200 gives
            // 700.
            double const g = std::hypot(n->node_x - here->node_x, n->node_y - here->node_y) + current.g;
            auto const inOpen = quadFindCell(open, n);
            if (inOpen != open.end()) {
                // Set elements cannot be changed in place because f decides their position, so the
                // cheaper entry is copied, erased and inserted again. It keeps its h, including
                // the random part.
                if (inOpen->g > g) {
                    AStartNode updated = *inOpen;
                    open.erase(inOpen);
                    updated.g = g;
                    updated.f = updated.h + g;
                    updated.parent = parent;
                    open.insert(updated);
                }
                continue;
            }
            double const h = std::hypot(n->node_x - goalCell->x, n->node_y - goalCell->y) + tie(rng_);
            open.insert({n, parent, g + h, g, h});
        }
    }
    std::cout << "Iteration count:" << iterations_ << std::endl;

    if (found != nullptr) {
        planResult_ = kPlanSucceed;
        for (AStartNode const* node = found; node != nullptr; node = node->parent) {
            // The goal is tested first, so a shared cell adds G and then S, which the reversal
            // below turns into S, G. Start and goal keep their exact states instead of the cells'
            // node positions.
            if (node->cell == goalCell) {
                path_.push_back(G);
                if (startCell == goalCell) {
                    path_.push_back(S);
                }
            } else if (node->cell == startCell) {
                path_.push_back(S);
            } else {
                RobotState s;
                s.x = node->cell->node_x + x0;
                s.y = node->cell->node_y + y0;
                path_.push_back(s);
            }
        }
        std::reverse(path_.begin(), path_.end());
    } else {
        planResult_ = kPlanNoPath;
        path_ = {S, G};
    }
    for (RobotState const& s : path_) {
        // Written as a negated test so that a coordinate that is not a number, which fails every
        // comparison, also rejects the path. The range and path_ are both still in millimetres
        // here.
        if (!(s.x >= mapRange_.xmin && s.x <= mapRange_.xmax && s.y >= mapRange_.ymin && s.y <= mapRange_.ymax)) {
            path_ = {S, G};
            planResult_ = kPlanNoPath;
            break;
        }
    }
    toMetres();
}

YQ_ALGO_END
