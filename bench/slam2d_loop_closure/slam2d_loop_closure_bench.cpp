// Loop closure of the mapping engine:
//  - building the precomputation stack (depth 7) of a 400 x 400 and a 1000 x 1000 grid, and its
//    memory per cell;
//  - one match with each of the four parameter sets the mapping module uses, beside the exhaustive
//    search of the same window cut to the grid on the same 8-bit values (same scan, same start);
//  - Solve at 500, 2,000 and 5,000 nodes of a drifting loop, with its block and residual counts.
// The summary prints the branch-and-bound speed-up per parameter set.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "yqSpool/slam2d/fast_correlative_scan_matcher.h"
#include "yqSpool/slam2d/optimization_problem.h"
#include "yqSpool/slam2d/probability_grid.h"
#include "yqSpool/slam2d/probability_value.h"
#include "yqSpool/slam2d/real_time_correlative_scan_matcher.h"

using namespace slam2d;

namespace {

// Mean seconds per match, keyed "bnb_" or "exhaustive_" plus the parameter set's name. The
// benchmarks write it and main reads it after the runs. Look up with count() first, since
// operator[] inserts a zero for an absent key.
std::map<std::string, double>& times() {
    static std::map<std::string, double> t;
    return t;
}

// A grid of n x n cells with walls every 40 cells and a few boxes; the scan is the cell centres of the
// walls within 10 m of a point, rotated and shifted by a known amount.
std::unique_ptr<ProbabilityGrid> MakeGrid(int n) {
    auto g =
        std::make_unique<ProbabilityGrid>(MapLimits(0.05, Vector2d(n * 0.05, n * 0.05), CellLimits(n, n)),
                                          kValueToCorrespondenceCost, 0.55f, 0.49f);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Walls repeat every 40 cells, which is 2 m at 0.05 m a cell. The boxes are 6 x 6
            // cells with periods of 97 and 83, so they break the regularity of the walls: beside
            // the one at (0, 0), the next along the diagonal starts at (97, 83).
            bool const wall = x % 40 == 0 || y % 40 == 0 || (x % 97 < 6 && y % 83 < 6);
            g->SetProbability(CellIndex(x, y), wall ? 0.9f : 0.15f);
        }
    }
    return g;
}

// Collects occupied cell centres within 8 m of the pose and expresses them in the pose's own
// frame. The grid must really be a ProbabilityGrid, because the cast below is unchecked.
PointCloud MakeScan(Grid const& g, Rigid2d const& pose) {
    PointCloud scan;
    auto const& pg = static_cast<ProbabilityGrid const&>(g);
    // Steps of two keep a quarter of the cells. The walls lie on multiples of 40, which are even,
    // so none is skipped as a whole; its points just end up 0.1 m apart.
    for (int y = 0; y < g.limits().cell_limits().num_y_cells; y += 2) {
        for (int x = 0; x < g.limits().cell_limits().num_x_cells; x += 2) {
            if (pg.GetProbability(CellIndex(x, y)) < 0.5f) continue;
            Vector2f const c = g.limits().GetCellCenter(CellIndex(x, y));
            if ((c.cast<double>() - pose.translation).norm() > 8.0) continue;
            // Applying the pose to a stored point gives the cell centre back, up to rounding,
            // which is what makes this pose the true answer for a match.
            scan.push_back({(pose.inverse() * c.cast<double>()).cast<float>()});
        }
    }
    return scan;
}

void BM_Precompute(benchmark::State& state) {
    int const n = static_cast<int>(state.range(0));
    auto const grid = MakeGrid(n);
    for (auto _ : state) {
        PrecomputationGridStack stack(*grid, 7);
        benchmark::DoNotOptimize(stack.max_depth());
    }
    // One byte per cell per level, on the slightly widened grid.
    PrecomputationGridStack const stack(*grid, 7);
    double bytes = 0;
    for (int i = 0; i <= stack.max_depth(); ++i) {
        bytes += double(stack.Get(i).wide_limits().num_x_cells) * stack.Get(i).wide_limits().num_y_cells;
    }
    state.counters["bytes_per_cell"] = bytes / (double(n) * n);
}

// The name is both the suffix of the keys in times() and the label in the summary, so it must
// differ between sets.
struct ParamSet {
    char const* name;
    FastCorrelativeScanMatcherParams params;
};
// The benchmark arguments are indices into this list, and BM_Exhaustive is registered for 0 to 2
// only, so begin_end has to stay last. Values are filled in by position, so they depend on the
// field order of the parameter struct. The first two are the linear window in metres and the
// angular one in radians: 0.349 is 20 degrees, 0.0873 is 5.
std::vector<ParamSet> const& ParamSets() {
    static std::vector<ParamSet> const sets{
        {"matcher", {2.0, 0.3490658503988659, 0.6, 0.65, 40.0, 0.3, 12.0}},
        {"final_1", {1.0, 0.17453292519943295, 0.5, 0.55, 40.0, 0.3, 12.0}},
        {"final_2", {0.3, 0.08726646259971647, 0.35, 0.4, 20.0, 0.3, 12.0}},
        {"begin_end", {80.0, 1.0471975511965976, 0.5, 0.6, 40.0, 0.3, -1.0}},
    };
    return sets;
}

// The start is off from the truth by 0.2 m, -0.15 m and 0.04 rad (about 2.3 degrees). That lies
// inside even the smallest window, final_2 with 0.3 m and 5 degrees, so each set can reach the
// truth. The grid sits on the heap and is declared before the matcher, so it keeps its address
// when the fixture is moved and is destroyed after the matcher.
struct MatchFixture {
    std::unique_ptr<ProbabilityGrid> grid;
    std::unique_ptr<FastCorrelativeScanMatcher> matcher;
    PointCloud scan;
    Rigid2d truth{Vector2d(10.03, 9.02), 0.1};
    Rigid2d start{Vector2d(10.23, 8.87), 0.1 + 0.04};
};
MatchFixture const& Fixture() {
    static MatchFixture const f = [] {
        MatchFixture m;
        m.grid = MakeGrid(400);
        m.matcher = std::make_unique<FastCorrelativeScanMatcher>(*m.grid, 7);
        m.scan = MakeScan(*m.grid, m.truth);
        return m;
    }();
    return f;
}

void BM_BranchAndBound(benchmark::State& state) {
    MatchFixture const& f = Fixture();
    ParamSet const& set = ParamSets()[state.range(0)];
    double total = 0;
    int64_t count = 0;
    float score = 0;
    Rigid2d pose;
    for (auto _ : state) {
        auto const t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(f.matcher->Match(f.start, f.scan, set.params, &score, &pose));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++count;
    }
    // The library may call this function several times with growing iteration counts; each call
    // overwrites the entry, so the summary shows the last one.
    times()[std::string("bnb_") + set.name] = total / count;
    state.counters["error_m"] = (pose.translation - f.truth.translation).norm();
}

void BM_Exhaustive(benchmark::State& state) {
    MatchFixture const& f = Fixture();
    ParamSet const& set = ParamSets()[state.range(0)];
    // The 0.05 must equal the cell size MakeGrid uses, or the candidate offsets would not
    // correspond to whole cells.
    SearchParameters sp(set.params.linear_search_window, set.params.angular_search_window,
                        GetPointCloudMaxRange(f.scan), 0.05);
    std::vector<DiscretizedScan> const scans =
        GenerateRotatedDiscretizeScans(f.scan, f.start, sp, f.grid->limits());
    // Needs the rotated scans, and must come before candidates are generated from sp. All of this
    // setup is outside the timed part, which covers generating and scoring candidates only.
    sp.ShrinkToFit(scans, f.grid->limits().cell_limits());
    // Used only to list the candidates, whose range comes from sp; the scores come from the
    // matcher, so its own parameters stay at zero.
    RealTimeCorrelativeScanMatcher const generator({0, 0, 0, 0});
    double total = 0;
    int64_t count = 0;
    float best = 0;
    for (auto _ : state) {
        auto const t0 = std::chrono::steady_clock::now();
        std::vector<Candidate> all = generator.GenerateExhaustiveSearchCandidates(sp);
        f.matcher->ScoreCandidates(f.matcher->stack().Get(0), scans, sp, &all);
        // Takes the first candidate as the best, which relies on ScoreCandidates leaving the list
        // ordered from the highest score down.
        best = all.empty() ? 0.f : all.front().score;
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++count;
    }
    times()[std::string("exhaustive_") + set.name] = total / count;
    state.counters["best_score"] = best;
}

void BM_Solve(benchmark::State& state) {
    int const nodes = static_cast<int>(state.range(0));
    OptimizationProblemParams params;
    params.num_threads = 1;
    SolveReport report;
    for (auto _ : state) {
        // The problem is rebuilt for each iteration with the clock stopped, so a Solve never
        // starts from poses an earlier one has already optimised.
        state.PauseTiming();
        OptimizationProblem problem(params);
        std::vector<Constraint> constraints;
        Rigid2d local;
        double const step = 2 * M_PI / nodes;
        for (int i = 0; i < nodes; ++i) {
            // One full circle with drift added: each step is 1% too long (0.202 m for 0.2 m) and
            // turns 0.0005 rad too far. At 500 nodes the surplus heading adds up to about 0.25
            // rad.
            if (i > 0) local = local * Rigid2d(Vector2d(0.2 * 1.01, 0.0), step + 0.0005);
            problem.AddTrajectoryNode(NodeSpec{static_cast<uint64_t>(i) * 100, local, local});
            // A submap starts every 40 nodes, before the constraint that names it: node 80 adds
            // submap 2, and 80 / 40 is 2.
            if (i % 40 == 0) problem.AddSubmap(local);
            Constraint c;
            c.submap_id = i / 40;
            c.node_id = i;
            c.pose = Constraint::Pose{Rigid2d(), 1e4, 1e5};
            constraints.push_back(c);
            // Ties one node in 40 back to one of the first three submaps. Node 205 is the first,
            // and 205 / 40 = 5 gives submap 5 % 3 = 2. With 500 nodes the last is 485, so 8 loop
            // constraints join the 500 others.
            if (i % 40 == 5 && i > 200) {
                Constraint loop = c;
                loop.submap_id = (i / 40) % 3;
                loop.kind = Constraint::kInterSubmap;
                constraints.push_back(loop);
            }
        }
        state.ResumeTiming();
        report = problem.Solve(constraints, {});
    }
    state.counters["blocks"] = report.parameter_blocks;
    state.counters["residuals"] = report.residual_blocks;
}

BENCHMARK(BM_Precompute)->Arg(400)->Arg(1000)->Unit(benchmark::kMillisecond);
// DenseRange includes both ends, so all four parameter sets run.
BENCHMARK(BM_BranchAndBound)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
// The begin-end window (80 m, 60 degrees over the whole grid) is out of reach of an exhaustive search.
BENCHMARK(BM_Exhaustive)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Solve)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (auto const& set : ParamSets()) {
        std::string const a = std::string("bnb_") + set.name;
        std::string const b = std::string("exhaustive_") + set.name;
        // Pairs with only one side measured are left out: begin_end, which has no exhaustive run,
        // and whatever a benchmark filter excluded. The check on zero guards the division.
        if (times().count(a) && times().count(b) && times()[a] > 0) {
            std::printf("%-10s branch and bound %.2f ms, exhaustive %.2f ms: speed-up %.1f\n", set.name,
                        1e3 * times()[a], 1e3 * times()[b], times()[b] / times()[a]);
        }
    }
    benchmark::Shutdown();
    return 0;
}
