// The studio's sampling planners on small grids: the roadmap and random-tree planners' end checks and
// result codes, the trees' settings and connection rule, seeded repeatability and corridors to solve.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "algo/foundation/grid_map.h"
#include "algo/navigation/pathplan/path_utils.h"
#include "algo/navigation/pathplan/prm_plan.h"
#include "algo/navigation/pathplan/rrt_plan.h"
#include "algo/navigation/pathplan/travel_map.h"
#include "yqMap/map_data.h"

using algo::GridMapFeasible;
using algo::RobotState;

namespace {

// A grid of text rows, the first line the highest row: '#' blocked, anything else free.
GridMapFeasible samplingGrid(std::vector<std::string> const& rows, double resolution) {
    // The rows must be non-empty, because the width is taken from the first one, and no row may be
    // shorter than it, since every row is indexed up to that width. The origin is left at its
    // default.
    GridMapFeasible g;
    g.height = static_cast<int>(rows.size());
    g.width = static_cast<int>(rows.front().size());
    g.resolution = resolution;
    g.cells.resize(static_cast<size_t>(g.width * g.height));
    for (int r = 0; r < g.height; ++r) {
        // Cell rows count upwards while text rows count downwards, so the index is mirrored: with
        // 10 rows, r = 0 reads rows[9] and r = 9 reads rows[0]. Without this the maps would come
        // out upside down.
        std::string const& line = rows[static_cast<size_t>(g.height - 1 - r)];
        for (int c = 0; c < g.width; ++c) {
            g.cells[static_cast<size_t>(r * g.width + c)] = line[static_cast<size_t>(c)] == '#' ? 0 : 1;
        }
    }
    return g;
}

// An open room of w × h cells of `res` metres with a border wall, and an L-shaped corridor map.
GridMapFeasible samplingRoom(int w, int h, double res) {
    std::vector<std::string> rows(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '.'));
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            if (r == 0 || c == 0 || r == h - 1 || c == w - 1) {
                rows[static_cast<size_t>(r)][static_cast<size_t>(c)] = '#';
            }
        }
    }
    return samplingGrid(rows, res);
}

// 40 × 40 cells of 0.1 m: a corridor 6 cells wide along the bottom, then up the right side.
GridMapFeasible samplingLCorridor() {
    // Everything starts blocked and the corridor is carved out of it, so the cells outside the two
    // arms stay walls.
    std::vector<std::string> rows(40, std::string(40, '#'));
    for (int r = 0; r < 40; ++r) {
        for (int c = 0; c < 40; ++c) {
            // This undoes the mirroring done by samplingGrid, so the limits below can be read as
            // grid rows. At 0.1 m a point (3.5, 3.5) falls in column 35, row 35, inside the right
            // arm.
            int const yRow = 39 - r;  // row index from the bottom
            // Rows 2 to 7 and columns 2 to 37 form the bottom arm. The right arm takes columns 32
            // to 37, so both share the 6 × 6 square at the corner and the passage there is open.
            bool const bottom = yRow >= 2 && yRow < 8 && c >= 2 && c < 38;
            bool const right = c >= 32 && c < 38 && yRow >= 2 && yRow < 38;
            if (bottom || right) {
                rows[static_cast<size_t>(r)][static_cast<size_t>(c)] = '.';
            }
        }
    }
    return samplingGrid(rows, 0.1);
}

RobotState samplingPose(double x, double y, double theta = 0.0) {
    RobotState s;
    s.x = x;
    s.y = y;
    s.theta = theta;
    return s;
}

bool samplingPathFree(std::vector<RobotState> const& path, GridMapFeasible const& g) {
    // pathSafeCheck needs a list to report into; only its yes or no matters here, so the list is
    // dropped.
    std::vector<algo::point<double>> report;
    return algo::pathSafeCheck(path, &g, -1, report);
}

}  // namespace

TEST(RoadmapPlanner, EndChecksGiveTheirCodes) {
    // 10 × 10 cells of 1 m; the cell at column 3, row 3 is blocked.
    GridMapFeasible g = samplingRoom(10, 10, 1.0);
    // Cells are stored row by row, so the index is row * width + column, here 33. Positions round
    // to the nearest cell: (3.2, 3.4), (3.0, 2.6) and (2.6, 3.4) all land on column 3, row 3.
    g.cells[3 * 10 + 3] = 0;
    struct Case {
        char const* label;
        RobotState start;
        RobotState goal;
        int result;
    } const cases[] = {
        {"blocked start, blocked goal", samplingPose(3.2, 3.4), samplingPose(3.0, 2.6), algo::kPlanStartBlocked},
        {"start column width - 0.5 rounds to the width", samplingPose(9.5, 5.0), samplingPose(5, 5),
         algo::kPlanStartBlocked},
        {"start below the origin", samplingPose(-0.6, 5.0), samplingPose(5, 5), algo::kPlanStartBlocked},
        {"non-finite start", samplingPose(NAN, 5.0), samplingPose(5, 5), algo::kPlanStartBlocked},
        {"blocked goal", samplingPose(5, 5), samplingPose(2.6, 3.4), algo::kPlanGoalBlocked},
        {"infinite goal", samplingPose(5, 5), samplingPose(INFINITY, 2), algo::kPlanGoalBlocked},
        {"free ends", samplingPose(2, 2), samplingPose(7, 7), algo::kPlanSucceed},
    };
    // One planner serves all the cases, so a result or path left over from the previous run would
    // show up as a failure. The solvable case comes last and so also proves that planning works
    // again after a row of refusals.
    algo::PRMPlan planner(false);
    ASSERT_TRUE(planner.loadFeasibleMap(g));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        planner.doPathPlanning(c.start, c.goal);
        EXPECT_EQ(planner.getPlanResult(), c.result);
        auto const path = planner.getPath();
        // This has to stop the test on failure, because front() and back() below are undefined on
        // an empty path.
        ASSERT_GE(path.size(), 2u);
        // A refused plan still yields a path, made of just the two ends; callers must look at the
        // result code and not at whether the path is empty.
        if (c.result != algo::kPlanSucceed) {
            EXPECT_EQ(path.size(), 2u);
        }
        // NaN compares unequal even to itself, so the non-finite start needs its own way to pass.
        EXPECT_TRUE(path.front().x == c.start.x || std::isnan(c.start.x));
        EXPECT_TRUE(path.back().x == c.goal.x || std::isinf(c.goal.x));
    }
}

TEST(RoadmapPlanner, SolvesCorridorsWithFreePaths) {
    GridMapFeasible const corridor = samplingLCorridor();
    // Declared before the planner that receives its address, so it is also destroyed after it.
    algo::TravelMap travel;
    ASSERT_TRUE(travel.loadFeasibleMap(corridor));
    algo::PRMPlan planner(false);
    ASSERT_TRUE(planner.loadTravelMap(nullptr, &travel));
    planner.engine().distance = 0.5;
    RobotState const start = samplingPose(0.4, 0.5, 0.0);
    RobotState const goal = samplingPose(3.5, 3.5, M_PI / 2);
    planner.doPathPlanning(start, goal);
    ASSERT_EQ(planner.getPlanResult(), algo::kPlanSucceed);
    auto const path = planner.getPath();
    EXPECT_TRUE(samplingPathFree(path, corridor));
    // The headings of both ends must survive planning, not just their positions.
    EXPECT_DOUBLE_EQ(path.front().theta, 0.0);
    EXPECT_DOUBLE_EQ(path.back().theta, M_PI / 2);
    // The straight line is blocked: the path turns the corner; it is no longer than the corridor
    // allows a sampled path to be.
    double const length = algo::pathLength(path);
    std::cout << "L corridor: roadmap path " << length << " m over " << path.size() << " states" << std::endl;
    // The 5.53 m is 2.82 m from (0.4, 0.5) to the corner plus 2.72 m from there to (3.5, 3.5). The
    // straight line measures about 4.31 m, so a path cutting through the wall would fail here.
    EXPECT_GT(length, 5.4);  // round the inner corner (3.2, 0.8), 5.53 m, less half a cell at most
    // 6.1 m is the right-angled way, 3.1 m across plus 3.0 m up; sampled paths may be up to half
    // as long again, 9.15 m.
    EXPECT_LT(length, 1.5 * 6.1);
}

TEST(RoadmapPlanner, OneSeedGivesOnePath) {
    GridMapFeasible const room = samplingRoom(60, 40, 0.1);
    // Each call builds a new planner, so the seed is the only thing that differs between runs. The
    // check inside is an EXPECT because a fatal ASSERT returns without a value and will not
    // compile in a lambda that returns one.
    auto plan = [&room](uint64_t seed) {
        algo::PRMPlan planner(false);
        planner.loadFeasibleMap(room);
        planner.engine().setSeed(seed);
        planner.engine().sampleCount = 300;
        planner.engine().distance = 0.6;
        planner.doPathPlanning(samplingPose(0.5, 0.5), samplingPose(5.4, 3.4));
        EXPECT_EQ(planner.getPlanResult(), algo::kPlanSucceed);
        return std::make_pair(planner.getPath(), planner.engine().samples());
    };
    auto const a = plan(7);
    auto const b = plan(7);
    auto const c = plan(8);
    ASSERT_EQ(a.first.size(), b.first.size());
    // The comparison is exact on purpose: the same seed must repeat the same arithmetic, not
    // merely give a similar path.
    for (size_t i = 0; i < a.first.size(); ++i) {
        EXPECT_EQ(a.first[i].x, b.first[i].x);
        EXPECT_EQ(a.first[i].y, b.first[i].y);
    }
    ASSERT_FALSE(a.second.empty());
    EXPECT_EQ(a.second.front().x, b.second.front().x);
    EXPECT_NE(a.second.front().x, c.second.front().x);  // the seed does steer the draws
}

TEST(RoadmapPlanner, NoPathAndNoGrid) {
    // Two rooms without a door.
    std::vector<std::string> rows(10, std::string(21, '.'));
    // The wall fills column 10 in every row, so there is no gap at the top or bottom edge. The
    // ends lie in columns 3 and 18, both free, which makes the answer no path and not a blocked
    // end.
    for (auto& r : rows) {
        r[10] = '#';
    }
    GridMapFeasible const split = samplingGrid(rows, 0.1);
    algo::PRMPlan planner(false);
    planner.loadFeasibleMap(split);
    planner.doPathPlanning(samplingPose(0.3, 0.5), samplingPose(1.8, 0.5));
    EXPECT_EQ(planner.getPlanResult(), algo::kPlanNoPath);
    EXPECT_EQ(planner.getPath().size(), 2u);

    algo::PRM bare(false);
    EXPECT_FALSE(bare.run(samplingPose(0, 0), samplingPose(1, 1)));  // no grid: false, no crash
    // A grid with one free cell of a hundred: the draws stop after their bound (20 per wanted sample),
    // every sample on the free cell (rounded), and the two ends in it are joined.
    GridMapFeasible cell = samplingGrid(std::vector<std::string>(10, std::string(10, '#')), 1.0);
    cell.cells[5 * 10 + 5] = 1;
    // The engine is handed the address of a local grid, so that grid must stay alive and in place
    // during the run.
    bare.feasibleMap = &cell;
    EXPECT_TRUE(bare.run(samplingPose(5.0, 5.0), samplingPose(5.2, 4.9)));
    // With draws spread evenly, one in a hundred hits the free cell, so 20 draws per wanted sample
    // give about 0.2 hits. The list therefore ends up short but not empty.
    EXPECT_GT(bare.samples().size(), 0u);
    EXPECT_LT(bare.samples().size(), 1000u);
    for (auto const& s : bare.samples()) {
        // The interval is half open because of rounding: 4.5 goes up to cell 5, while 5.5 already
        // goes to cell 6.
        EXPECT_TRUE(s.x >= 4.5 && s.x < 5.5 && s.y >= 4.5 && s.y < 5.5);
    }
}

namespace {

// A travel map over `grid` for the random-tree planner.
struct RandomTreeFixture {
    // Member order matters: the travel map is constructed before the planner that gets its
    // address, and destroyed after it.
    algo::TravelMap travel;
    algo::RRTPlan planner;

    explicit RandomTreeFixture(GridMapFeasible const& grid) {
        // Constructors cannot use the fatal ASSERT macros, so a failed load is recorded and the
        // test carries on.
        EXPECT_TRUE(travel.loadFeasibleMap(grid));
        EXPECT_TRUE(planner.loadTravelMap(nullptr, &travel));
    }
};

}  // namespace

TEST(RandomTreePlanner, EndsOutsideTheMap) {
    // The range is tested in metres and excludes the upper edge: y = 4.0 is already outside, and
    // so is -0.01, although it would round to row 0.
    RandomTreeFixture f(samplingRoom(40, 40, 0.1));  // 4 m × 4 m from the origin
    struct Case {
        char const* label;
        RobotState start;
        RobotState goal;
        int result;
        std::vector<std::string> lines;
    } const cases[] = {
        {"both outside: the start wins",
         samplingPose(-1, 1),
         samplingPose(9, 1),
         algo::kPlanStartBlocked,
         {"set start state. start point is out of map range!", "set goal state. goal point is out of map range!"}},
        {"goal outside",
         samplingPose(1, 1),
         samplingPose(1, 4.0),
         algo::kPlanGoalBlocked,
         {"set goal state. goal point is out of map range!"}},
        {"start outside",
         samplingPose(1, -0.01),
         samplingPose(1, 1),
         algo::kPlanStartBlocked,
         {"set start state. start point is out of map range!"}},
        {"non-finite start", samplingPose(NAN, 1), samplingPose(1, 1), algo::kPlanStartBlocked, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Only one capture of standard output can be open at a time, so it is closed again right
        // after planning and before the checks.
        testing::internal::CaptureStdout();
        f.planner.doPathPlanning(c.start, c.goal);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(f.planner.getPlanResult(), c.result);
        ASSERT_EQ(f.planner.getPath().size(), 2u);
        // The second state repeats the requested goal even when that goal lies outside the map.
        EXPECT_EQ(f.planner.getPath()[1].y, c.goal.y);
        for (auto const& line : c.lines) {
            EXPECT_NE(out.find(line), std::string::npos) << line;
        }
    }
}

TEST(RandomTreePlanner, BiasesOutsideTheRangeKeepTheOldValue) {
    algo::RRT tree(2, [](algo::point<double> p) { return static_cast<unsigned long>(hash_func(p)); });
    // The two biases get different values, so a setter that wrote to the wrong one would be
    // noticed.
    tree.setGoalBias(0.25);
    tree.setWaypointBias(0.5);
    struct Case {
        char const* label;
        double bias;
    } const cases[] = {{"negative", -0.1}, {"above one", 1.5}, {"NaN", NAN}};
    // NaN is the subtle case: it is neither below 0 nor above 1, so a check that only looks for
    // those two would let it through.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        tree.setGoalBias(c.bias);
        tree.setWaypointBias(c.bias);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(tree.goalBias(), 0.25);
        EXPECT_EQ(tree.waypointBias(), 0.5);
        EXPECT_NE(out.find("set goal bias. The goal bias must be a number between 0.0 and 1.0."), std::string::npos);
        EXPECT_NE(out.find("set goal bias. The waypoint bias must be a number between 0.0 and 1.0."),
                  std::string::npos);
    }
    // The upper limit itself is accepted.
    tree.setGoalBias(1.0);
    EXPECT_EQ(tree.goalBias(), 1.0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tree.startState(), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("get start state. No start state specified for RRT::Tree!"),
              std::string::npos);
}

TEST(RandomTreePlanner, ConnectionAcceptedOnlyAfterTheMinimumIterations) {
    // Start and goal 5 cm apart in an open room: the trees touch at once, yet the search runs on past
    // 1000 growths and keeps the shortest connection.
    RandomTreeFixture f(samplingRoom(40, 40, 0.1));
    f.planner.doPathPlanning(samplingPose(2.0, 2.0), samplingPose(2.05, 2.0));
    ASSERT_EQ(f.planner.getPlanResult(), algo::kPlanSucceed);
    // Together the two bounds allow only 1001 or 1002 iterations, so the search must end almost as
    // soon as the minimum is passed.
    EXPECT_GT(f.planner.engine().iterations(), 1000);
    EXPECT_LE(f.planner.engine().iterations(), 1002);
    EXPECT_EQ(f.planner.engine().bestLength(), 1);  // one new node beside the other tree's root
}

TEST(RandomTreePlanner, SolvesCorridorsRepeatably) {
    GridMapFeasible const corridor = samplingLCorridor();
    auto plan = [&corridor](uint64_t seed) {
        // The fixture lives only for this call; the lambda returns the path by value, so it
        // outlasts the planner.
        RandomTreeFixture f(corridor);
        f.planner.engine().setSeed(seed);
        f.planner.doPathPlanning(samplingPose(0.4, 0.5), samplingPose(3.5, 3.5, M_PI / 2));
        EXPECT_EQ(f.planner.getPlanResult(), algo::kPlanSucceed);
        return f.planner.getPath();
    };
    auto const a = plan(3);
    auto const b = plan(3);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x);
        EXPECT_EQ(a[i].y, b[i].y);
    }
    EXPECT_TRUE(samplingPathFree(a, corridor));
    double const length = algo::pathLength(a);
    std::cout << "L corridor: random-tree path " << length << " m over " << a.size() << " states" << std::endl;
    EXPECT_GT(length, 5.4);
    // The random-tree path gets a looser limit than the roadmap's, twice the right-angled way, or
    // 12.2 m.
    EXPECT_LT(length, 2.0 * 6.1);
    EXPECT_DOUBLE_EQ(a.back().theta, M_PI / 2);
}

TEST(RandomTreePlanner, NoPathBetweenClosedRooms) {
    std::vector<std::string> rows(10, std::string(21, '.'));
    for (auto& r : rows) {
        r[10] = '#';
    }
    RandomTreeFixture f(samplingGrid(rows, 0.1));
    f.planner.doPathPlanning(samplingPose(0.3, 0.5), samplingPose(1.8, 0.5));
    EXPECT_EQ(f.planner.getPlanResult(), algo::kPlanNoPath);
    EXPECT_EQ(f.planner.getPath().size(), 2u);
    // With no connection to find, the search uses up its whole allowance, so the exact count pins
    // that limit.
    EXPECT_EQ(f.planner.engine().iterations(), 5000);
}
