#pragma once
// The studio's quadtree planner: the loaded point map becomes a quadtree spatial matrix (CQuadTree,
// dilated by the safe distance), the obstacle points of a planning are added as one removable dynamic
// object, and an A* search runs over the leaf cells: only cells at least min_cell_size (80 mm) wide are
// entered, each cell is a vertex at its optimised node position, and the path runs from the start through
// the node positions to the goal. Millimetres inside, metres outside.
//
// Results (those of AbstractPathPlan): 2 path found; 3 goal outside the tree or in a cell narrower than
// min_cell_size; 4 start outside the tree; 5 no path (open set exhausted, iteration limit, a path state
// outside the map range, no tree). A start or goal that is not finite is outside the tree.
//
// The map range that admits neighbour cells is the planner's own (two planners on different maps do not
// share it). The heuristic's tie-breaking term comes from the planner's own generator, seedable.
//
// Threading: the caller's thread only.

#include <cstdint>
#include <random>
#include <vector>

#include "algo/navigation/pathplan/abstract_path_plan.h"
#include "algo/navigation/pathplan/plan_basic/quadtree_matrix.h"

YQ_ALGO_BEGIN

struct AStartNode {
    stg_cell_t* cell{nullptr};
    AStartNode const* parent{nullptr};
    double f{0.0};
    double g{0.0};
    double h{0.0};
};

class PathPlanQuadtree : public AbstractPathPlan {
public:
    PathPlanQuadtree();
    ~PathPlanQuadtree() override = default;

    // Builds the tree from the holder's points and forbidden lines; false with "Build quadtree failed."
    // when the tree is refused (no points, all points on one line parallel to an axis, a range the
    // matrix refuses).
    bool loadTravelMap(MapHolder* holder, TravelMap* travel) override;

    void setSeed(uint64_t seed) { rng_.seed(seed); }
    CQuadTree& tree() { return tree_; }
    Range2D const& mapRange() const { return mapRange_; }
    // The dynamic obstacle points of the last planning, in matrix coordinates (mm).
    std::vector<point<double>> const& dynamicPoints() const { return dynamicPoints_; }
    int lastIterations() const { return iterations_; }

    int dynamic_capacity{10820};
    int max_iterations{5000};
    int min_cell_size{80};

protected:
    void prepareProcess() override;
    void modifyCurrentMap() override;
    void executeAlgorithm() override;
    void optimizePath() override {}

private:
    CQuadTree tree_;
    std::vector<point<double>> dynamicPoints_;
    Range2D mapRange_;
    std::mt19937_64 rng_{1};
    int iterations_{0};
};

YQ_ALGO_END
