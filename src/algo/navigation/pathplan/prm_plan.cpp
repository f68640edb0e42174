// The roadmap engine and its planner; the only unit of the studio's planners that includes FLANN.
#include "algo/navigation/pathplan/prm_plan.h"

#include <flann/algorithms/dist.h>
#include <flann/algorithms/kdtree_single_index.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "algo/navigation/pathplan/path_utils.h"
#include "algo/navigation/pathplan/planar_index.h"
#include "algo/navigation/pathplan/travel_map.h"

namespace {

// Draws per wanted sample before the engine gives up on a grid that is mostly blocked.
constexpr int kPrmDrawsPerSample = 20;
// How many nearest samples an end tries when none lies within the distance setting.
constexpr size_t kPrmEndCandidates = 30;

// Tests the position alone; theta takes no part.
bool prmFinite(algo::RobotState const& s) { return std::isfinite(s.x) && std::isfinite(s.y); }

}  // namespace

YQ_ALGO_BEGIN

PRM::PRM(bool headingMode) : topology_(headingMode) {}

PRM::~PRM() = default;

// Coordinates are in the grid's own units, and a sample is kept only if this returns true. With
// origin 0, resolution 0.1 and width 100, x = 9.93 rounds to column 99 and can be kept, while x =
// 9.97 rounds to column 100 and is refused although it lies inside the drawn range.
bool PRM::freeAt(double x, double y) const {
    // Rounded to the nearest cell, as the planner checks its ends and as the free-space check places
    // segment ends: a sample whose rounded cell lies outside the grid would let a joint leave it.
    GridMapFeasible const& g = *feasibleMap;
    double const cx = std::round((x - g.origin.x) / g.resolution);
    double const cy = std::round((y - g.origin.y) / g.resolution);
    // Written as a negated conjunction so that a NaN cell number, which fails every comparison, is
    // refused here before the casts to size_t.
    if (!(cx >= 0.0 && cy >= 0.0 && cx < g.width && cy < g.height)) {
        return false;
    }
    auto const col = static_cast<size_t>(cx);
    auto const row = static_cast<size_t>(cy);
    return g.cells[row * static_cast<size_t>(g.width) + col] != 0;
}

// Both result lists are emptied before the first check, and path is filled only after the search
// has succeeded, so every false return leaves path empty.
bool PRM::run(RobotState const& start, RobotState const& goal) {
    samples_.clear();
    path.clear();
    // The cell count must match width times height because freeAt indexes cells without a further
    // check. The cast makes the product a size_t, so large grids do not overflow int.
    if (feasibleMap == nullptr || feasibleMap->width <= 0 || feasibleMap->height <= 0 ||
        feasibleMap->cells.size() != static_cast<size_t>(feasibleMap->width) * feasibleMap->height) {
        std::cout << "PRM: no usable feasibility grid." << std::endl;
        return false;
    }
    if (!prmFinite(start) || !prmFinite(goal)) {
        std::cout << "PRM: start or goal is not a finite position." << std::endl;
        return false;
    }
    GridMapFeasible const& g = *feasibleMap;
    std::uniform_real_distribution<double> drawX(g.origin.x, g.origin.x + g.width * g.resolution);
    std::uniform_real_distribution<double> drawY(g.origin.y, g.origin.y + g.height * g.resolution);
    int const wanted = std::max(0, sampleCount);
    // The draw limit bounds the loop on a blocked grid: the default 1000 samples allow at most
    // 20000 draws. Ending with fewer samples, or none, is not an error; the roadmap is just
    // sparser.
    for (long draws = 0; static_cast<int>(samples_.size()) < wanted && draws < long(wanted) * kPrmDrawsPerSample;
         ++draws) {
        double const x = drawX(rng_);
        double const y = drawY(rng_);
        if (freeAt(x, y)) {
            samples_.emplace_back(x, y);
        }
    }

    // Nodes: 0 start, 1 goal, then the samples; routes both ways.
    std::vector<TopoNode> nodes;
    nodes.emplace_back(start.x, start.y, start.theta);
    nodes.emplace_back(goal.x, goal.y, goal.theta);
    for (auto const& s : samples_) {
        nodes.emplace_back(s.x, s.y, 0.0);
    }
    // Takes node numbers, not sample numbers: sample i is node i + 2, after start and goal.
    auto join = [&nodes](int a, int b) {
        nodes[a].neighbors.push_back(b);
        nodes[b].neighbors.push_back(a);
    };
    if (!samples_.empty()) {
        std::vector<double> data;
        data.reserve(samples_.size() * 2);
        for (auto const& s : samples_) {
            data.push_back(s.x);
            data.push_back(s.y);
        }
        using Tree = flann::KDTreeSingleIndex<flann::L2_Simple<double>>;
        // The FLANN matrix only points into data, so data must stay alive and unresized while the
        // tree is in use.
        Tree tree(flann::Matrix<double>(data.data(), samples_.size(), 2), flann::KDTreeSingleIndexParams(10, true));
        tree.buildIndex();
        flann::SearchParams params(32, 0.0f, true);
        params.max_neighbors = -1;
        // L2_Simple yields squared distances, so the search radius has to be squared too.
        auto const radius2 = static_cast<float>(distance * distance);
        for (size_t i = 0; i < samples_.size(); ++i) {
            std::vector<std::vector<size_t>> hits;
            std::vector<std::vector<double>> dists;
            tree.radiusSearch(flann::Matrix<double>(&data[2 * i], 1, 2), hits, dists, radius2, params);
            for (size_t k : hits[0]) {
                // A radius search around sample i also returns i itself, and each close pair turns
                // up from both sides. Keeping only k > i drops the self hit and runs the collision
                // check once per pair.
                if (k > i && collisionCheck(samples_[i], samples_[k], feasibleMap)) {
                    join(static_cast<int>(i) + 2, static_cast<int>(k) + 2);
                }
            }
        }
        // An end joins every reachable sample within the distance, or else its nearest reachable one.
        for (int end = 0; end < 2; ++end) {
            point<double> const p(nodes[end].x, nodes[end].y);
            double query[2] = {p.x, p.y};
            // Only this many nearest samples are examined, so an end gets at most 30 joints to
            // samples, however many lie within the distance.
            size_t const k = std::min(kPrmEndCandidates, samples_.size());
            std::vector<std::vector<size_t>> hits;
            std::vector<std::vector<double>> dists;
            flann::SearchParams knn(32, 0.0f, true);
            tree.knnSearch(flann::Matrix<double>(query, 1, 2), hits, dists, k, knn);
            bool joined = false;
            for (size_t h = 0; h < hits[0].size(); ++h) {
                bool const near = dists[0][h] < distance * distance;
                // Hits arrive sorted by squared distance. With distance 1.0 and hits at 0.25, 0.81
                // and 1.44, the first two are joined if their lines are free; the third is tried
                // only if both failed, and once one far sample is joined the loop stops.
                if ((near || !joined) && collisionCheck(p, samples_[hits[0][h]], feasibleMap)) {
                    join(end, static_cast<int>(hits[0][h]) + 2);
                    joined = true;
                }
                if (joined && !near) {
                    break;
                }
            }
        }
    }
    // The direct joint has no distance limit and is tried even without samples, so an open line
    // between the ends is enough for a route.
    if (collisionCheck(start, goal, feasibleMap)) {
        join(0, 1);
    }
    topology_.buildTopologyMap(nodes);
    PointList points;
    std::vector<int> indices;
    if (!topology_.simpleTopoPathplan4MapTool(start, goal, points, indices) || points.size() < 2) {
        return false;
    }
    // The caller's start and goal states replace the route's first and last points, which keeps
    // their headings. For a route (0,0), (1,0), (1,1), the middle state gets atan2(1, 0), a
    // quarter turn.
    path.push_back(start);
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        RobotState s;
        s.x = points[i].x;
        s.y = points[i].y;
        s.theta = std::atan2(points[i + 1].y - points[i].y, points[i + 1].x - points[i].x);
        path.push_back(s);
    }
    path.push_back(goal);
    SmoothPath(path, feasibleMap);
    return true;
}

PRMPlan::PRMPlan(bool flag) : prm(flag) {}

bool PRMPlan::loadTravelMap(MapHolder* /*holder*/, TravelMap* travel) {
    if (travel == nullptr) {
        std::cout << "PRM planner: no travel map given." << std::endl;
        return false;
    }
    prm.feasibleMap = travel->getFeasibleMapPtr();
    mapLoaded_ = true;
    return true;
}

bool PRMPlan::loadFeasibleMap(GridMapFeasible const& grid) {
    prm.feasibleMap = &grid;
    mapLoaded_ = true;
    return true;
}

// The start is tested first, so two blocked ends report the start. On any failure path_ still
// holds the bare start and goal pair, unchecked for collisions; planResult_ tells it apart from a
// found path.
void PRMPlan::executeAlgorithm() {
    path_.clear();
    GridMapFeasible const* g = prm.feasibleMap;
    // The cell of a pose, rounded half away from zero; false when outside the grid, blocked or not
    // a finite position.
    auto cellFree = [g](RobotState const& s) {
        if (g == nullptr || !std::isfinite(s.x) || !std::isfinite(s.y) || !(g->resolution > 0.0)) {
            return false;
        }
        double const col = std::round((s.x - g->origin.x) / g->resolution);
        double const row = std::round((s.y - g->origin.y) / g->resolution);
        if (col < 0.0 || row < 0.0 || col >= g->width || row >= g->height) {
            return false;
        }
        return g->cells[static_cast<size_t>(row) * static_cast<size_t>(g->width) + static_cast<size_t>(col)] != 0;
    };
    if (!cellFree(start_)) {
        planResult_ = kPlanStartBlocked;
    } else if (!cellFree(goal_)) {
        planResult_ = kPlanGoalBlocked;
    } else if (prm.run(start_, goal_)) {
        planResult_ = kPlanSucceed;
        path_ = prm.path;
        return;
    } else {
        planResult_ = kPlanNoPath;
    }
    path_ = {start_, goal_};
}

YQ_ALGO_END

// The FLANN side of PlanarIndex (planar_index.h).

YQ_ALGO_BEGIN

// The tree over its own copy of the points: the owner's list may move as it grows.
struct PlanarIndex::Tree {
    // Must be declared before index, whose constructor takes a pointer into this vector.
    std::vector<double> points;
    flann::KDTreeSingleIndex<flann::L2_Simple<double>> index;
    explicit Tree(std::vector<double> const& data)
        : points(data),
          index(flann::Matrix<double>(points.data(), points.size() / 2, 2), flann::KDTreeSingleIndexParams(10, true)) {
        index.buildIndex();
    }
};

PlanarIndex::PlanarIndex() = default;
// Defined here because destroying the unique_ptr needs the complete Tree type.
PlanarIndex::~PlanarIndex() = default;

// Numbering restarts at 0, and the next add builds a new tree.
void PlanarIndex::clear() {
    data_.clear();
    tree_.reset();
    built_ = 0;
}

size_t PlanarIndex::size() const { return data_.size() / 2; }

void PlanarIndex::add(point<double> const& p) {
    data_.push_back(p.x);
    data_.push_back(p.y);
    size_t const count = size();
    // Rebuilds happen at 1, 3, 7, 15 points and so on, so their total cost stays modest and the
    // unindexed tail never outgrows the tree.
    if (tree_ == nullptr || count > 2 * built_) {
        tree_ = std::make_unique<Tree>(data_);
        built_ = count;
    }
}

// An empty index returns false and leaves both outputs untouched. Distances stay squared until the
// final root.
bool PlanarIndex::nearest(point<double> const& p, size_t& index, double& distance) const {
    if (data_.empty()) {
        return false;
    }
    double best = std::numeric_limits<double>::max();
    size_t bestIndex = 0;
    if (tree_ != nullptr && built_ > 0) {
        double query[2] = {p.x, p.y};
        std::vector<std::vector<size_t>> hits;
        std::vector<std::vector<double>> dists;
        flann::SearchParams params(32, 0.0f, true);
        tree_->index.knnSearch(flann::Matrix<double>(query, 1, 2), hits, dists, 1, params);
        if (!hits.empty() && !hits[0].empty()) {
            best = dists[0][0];
            bestIndex = hits[0][0];
        }
    }
    // Starts at built_, since the tree covers the lower numbers. The strict comparison lets the
    // tree's hit, or an earlier point, win a tie.
    for (size_t k = built_; k < size(); ++k) {
        double const dx = data_[2 * k] - p.x;
        double const dy = data_[2 * k + 1] - p.y;
        double const d2 = dx * dx + dy * dy;
        if (d2 < best) {
            best = d2;
            bestIndex = k;
        }
    }
    index = bestIndex;
    distance = std::sqrt(best);
    return true;
}

YQ_ALGO_END
