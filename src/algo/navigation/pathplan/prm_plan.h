#pragma once
// The probabilistic-roadmap planner of the studio. `PRM` is the engine: it scatters samples on the
// free cells of a feasibility grid, joins every pair of samples within its distance setting whose
// straight joint is free (collisionCheck), joins start and goal to their nearest reachable samples,
// searches the roadmap with its own topology planner and smooths the result against the grid.
// `PRMPlan` puts the planner interface in front of it: end-point checks and result codes (2 path,
// 3 goal cell blocked or outside, 4 start cell blocked or outside, 5 no path).
//
// Random draws: every sample comes from the engine's own generator (std::mt19937_64), seeded by
// setSeed (default seed 1); the same seed, grid and ends give the same path. Two engines never share
// random state.
//
// Threading: the caller's thread only; no locks.

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "algo/navigation/pathplan/abstract_path_plan.h"
#include "algo/navigation/pathplan/path_plan_topology.h"

YQ_ALGO_BEGIN

class PRM {
public:
    // `headingMode` is handed to the engine's topology planner.
    explicit PRM(bool headingMode);
    ~PRM();
    PRM(PRM const&) = delete;
    PRM& operator=(PRM const&) = delete;

    // Builds a roadmap around the two states and searches it. True with the path in `path` (start
    // state, roadmap points each heading towards the next point, goal state, smoothed against the
    // grid); false (path empty) without a grid, for a non-finite end, or when no path exists.
    bool run(RobotState const& start, RobotState const& goal);

    void setSeed(uint64_t seed) { rng_.seed(seed); }
    // The samples of the last run, start and goal excluded.
    std::vector<point<double>> const& samples() const { return samples_; }

    GridMapFeasible const* feasibleMap{nullptr};  // set by the planner; the caller keeps it alive
    int sampleCount{1000};
    double distance{1.0};  // metres; pairs of samples closer than this are joined when free
    std::vector<RobotState> path;

private:
    bool freeAt(double x, double y) const;

    std::mt19937_64 rng_{1};
    std::vector<point<double>> samples_;
    PathPlanTopology topology_;
};

class PRMPlan : public AbstractPathPlan {
public:
    explicit PRMPlan(bool flag = false);

    // The engine works on the travel map's live grid; false, no map, for a null travel map.
    bool loadTravelMap(MapHolder* holder, TravelMap* travel) override;
    // The engine works on `grid` itself (kept by address; the caller keeps it alive).
    bool loadFeasibleMap(GridMapFeasible const& grid) override;

    PRM& engine() { return prm; }

protected:
    void prepareProcess() override {}
    void executeAlgorithm() override;
    void optimizePath() override {}

private:
    PRM prm;
};

YQ_ALGO_END
