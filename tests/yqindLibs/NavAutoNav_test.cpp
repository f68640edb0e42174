// The automatic-navigation handler (map loading, planning with headings, the reference-path check,
// optimisation of the leading stretch with its safety check, pruning of a short path's tail) and the map
// path optimiser (border of the drivable area as obstacles in the robot frame, the first 5 m).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nav/auto_nav_handler.h"
#include "nav/auto_path_optimize.h"
#include "nav/path_check.h"
#include "nav/path_utils.h"
#include "nav/pathplan/abstract_path_optimize.h"
#include "nav/pathplan/abstract_path_plan.h"
#include "nav/pathplan/dynamic_particle_band.h"
#include "nav/pathplan/prm_plan.h"
#include "nav/travel_map.h"

namespace {

using namespace yqind_libs;

struct AutoNavBlock {
    double x0, y0, x1, y1;
};

// A 0.05 m grid at the origin, free (255) except the blocked rectangles.
GridMapFeasible autoNavGrid(double w, double h, std::vector<AutoNavBlock> const& blocks = {}) {
    GridMapFeasible g;
    g.resolution = 0.05;
    g.width = static_cast<int>(std::lround(w / g.resolution));
    g.height = static_cast<int>(std::lround(h / g.resolution));
    g.cells.assign(static_cast<size_t>(g.width) * g.height, 255);
    for (AutoNavBlock const& b : blocks) {
        for (int r = 0; r < g.height; ++r) {
            for (int c = 0; c < g.width; ++c) {
                double const x = c * g.resolution, y = r * g.resolution;
                if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) g.cells[static_cast<size_t>(c + r * g.width)] = 0;
            }
        }
    }
    return g;
}

RobotPath autoNavPath(std::vector<std::pair<double, double>> const& points) {
    RobotPath path;
    for (auto const& p : points) path.emplace_back(p.first, p.second, 0.0);
    return path;
}

// A planner that takes any travel map it is given.
class MapTakingPlanner : public AbstractPathPlan {
public:
    bool loadTravelMap(MapReader*, TravelMap* travel) override {
        m_map_loaded = travel != nullptr;
        return m_map_loaded;
    }
};

// A planner that hands back a fixed path with a fixed code.
class CannedPlanner : public MapTakingPlanner {
public:
    void executeAlgorithm() override {
        m_path = canned;
        m_plan_result = code;
        obstaclesSeen = m_obstacle_points;
    }
    RobotPath canned;
    int code{2};
    PointList obstaclesSeen;
};

// A planner that answers the codes of its script one per planning (the last one again when the script
// runs out), with the path [start, goal].
class ScriptedPlanner : public MapTakingPlanner {
public:
    void executeAlgorithm() override {
        m_plan_result = script[std::min(calls, script.size() - 1)];
        ++calls;
        m_path = {m_start_state, m_end_state};
    }
    std::vector<int> script;
    size_t calls{0};
};

// An optimiser that records its request and moves the inner states by a fixed offset.
class ShiftOptimizer : public AbstractPathOptimize {
public:
    void optimize(RobotPath& path) override {
        ++calls;
        seenObstacles = m_obstacles;
        seenPose = m_robot_pose;
        seenStates = path.size();
        for (size_t i = 1; i + 1 < path.size(); ++i) {
            path[i].x += dx;
            path[i].y += dy;
        }
        if (extra) path.push_back(path.back());
    }
    double dx{0.0}, dy{0.0};
    bool extra{false};
    int calls{0};
    PointList seenObstacles;
    RobotPose seenPose;
    size_t seenStates{0};
};

class NavAutoNav : public ::testing::Test {
protected:
    void SetUp() override {
        // 10 x 6 m with a wall x in [4.5, 5.5], y in [2.5, 6].
        travel.loadFeasibleMap(autoNavGrid(10, 6, {{4.5, 2.5, 5.5, 6.0}}));
    }
    // A handler with a canned planner, loaded on the travel map.
    CannedPlanner* useCannedPlanner(AutoNavHandler& handler) {
        auto* planner = new CannedPlanner();
        handler.m_planner.reset(planner);
        EXPECT_TRUE(handler.loadMap(nullptr, &travel, 0.3));
        return planner;
    }
    TravelMap travel;
};

TEST_F(NavAutoNav, EveryOperationBeforeAMapPrintsALineAndChangesNothing) {
    AutoNavHandler handler;
    handler.m_target = RobotState(8, 1, 0);
    RobotPath path = autoNavPath({{1, 1}, {1.3, 1.1}, {1.6, 1}, {1.8, 1}});
    RobotPath const before = path;
    testing::internal::CaptureStdout();
    handler.doPathPlan(RobotState(1, 1, 0), {});
    handler.doPathOptimize(RobotState(1, 1, 0), {}, path);
    handler.prunThePathTail(path);
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(handler.m_planOk);
    EXPECT_TRUE(handler.m_path.empty());
    ASSERT_EQ(path.size(), before.size());
    for (size_t i = 0; i < path.size(); ++i) EXPECT_EQ(path[i].y, before[i].y);
    EXPECT_NE(out.find("Path plan failed because no map is loaded."), std::string::npos) << out;
    EXPECT_NE(out.find("Path optimize failed because no map is loaded."), std::string::npos) << out;
    EXPECT_NE(out.find("Path tail pruning failed because no map is loaded."), std::string::npos) << out;

    // A load without a travel map fails with the handler's line; the roadmap planner stays unloaded.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(handler.loadMap(nullptr, nullptr, 0.3));
    std::string const load = testing::internal::GetCapturedStdout();
    EXPECT_NE(load.find("Navigation:Can not load map in auto nav handler"), std::string::npos) << load;
    EXPECT_EQ(handler.m_travelMap, nullptr);
    EXPECT_FALSE(handler.m_planner->isMapLoad());
}

TEST_F(NavAutoNav, APlannedPathGetsHeadingsOnItsInnerStates) {
    AutoNavHandler handler;
    CannedPlanner* planner = useCannedPlanner(handler);
    planner->canned = {RobotState(1, 1, 0.5, 0.2), RobotState(2, 1, 0), RobotState(3, 2, 0),
                       RobotState(3, 4, 0.9, 0.3)};
    handler.m_target = RobotState(3, 4, 0.9);
    handler.doPathPlan(RobotState(1, 1, M_PI / 2), {{1.0, 0.0}});
    ASSERT_TRUE(handler.m_planOk);
    // The obstacles reach the planner in map coordinates (robot at (1, 1) facing +y).
    ASSERT_EQ(planner->obstaclesSeen.size(), 1u);
    EXPECT_NEAR(planner->obstaclesSeen[0].x, 1.0, 1e-12);
    EXPECT_NEAR(planner->obstaclesSeen[0].y, 2.0, 1e-12);
    RobotPath const& p = handler.m_path;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].theta, 0.5);
    EXPECT_EQ(p[0].vx, 0.2);
    EXPECT_DOUBLE_EQ(p[1].theta, std::atan2(1.0, 1.0));
    EXPECT_DOUBLE_EQ(p[2].theta, M_PI / 2);
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(p[i].vx, 1.0);
        EXPECT_EQ(p[i].vy, 1.0);
        EXPECT_EQ(p[i].w, 1.0);
    }
    EXPECT_EQ(p[3].theta, 0.9);
    EXPECT_EQ(p[3].vx, 0.3);

    // A failed planning keeps the accepted path and clears the flag.
    planner->code = 5;
    handler.doPathPlan(RobotState(1, 1, 0), {});
    EXPECT_FALSE(handler.m_planOk);
    EXPECT_EQ(handler.m_path.size(), 4u);
}

TEST_F(NavAutoNav, TheReferencePathBoundsDirectionAndLength) {
    struct Case {
        std::string label;
        RobotPath planned;
        double maxAngle;
        bool accepted;
    };
    RobotPath const ref = autoNavPath({{1, 1}, {2, 1}});  // 1 m towards +x
    std::vector<Case> const cases{
        {"same direction, exactly 3 times as long", autoNavPath({{1, 1}, {2, 1}, {3, 1}, {4, 1}}), 0.0, true},
        {"same direction, 3.5 times as long", autoNavPath({{1, 1}, {2, 1}, {3, 1}, {4.5, 1}}), 0.0, false},
        {"another direction with no tolerance", autoNavPath({{1, 1}, {1, 2}, {1, 3}}), 0.0, false},
        {"another direction within the tolerance", autoNavPath({{1, 1}, {1, 2}, {1, 3}}), 1.6, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        AutoNavHandler handler;
        CannedPlanner* planner = useCannedPlanner(handler);
        handler.m_path = autoNavPath({{7, 7}, {8, 8}});  // the path in force
        handler.m_refPath = ref;
        handler.m_useRefPath = true;
        handler.m_maxAngleDiff = c.maxAngle;
        planner->canned = c.planned;
        handler.doPathPlan(RobotState(1, 1, 0), {});
        EXPECT_EQ(handler.m_planOk, c.accepted);
        // An accepted comparison consumes the reference; a rejected one leaves it and the old path.
        EXPECT_EQ(handler.m_useRefPath, !c.accepted);
        ASSERT_EQ(handler.m_path.size(), c.accepted ? c.planned.size() : 2u);
        EXPECT_EQ(handler.m_path[0].x, c.accepted ? 1.0 : 7.0);
    }
}

TEST_F(NavAutoNav, TwoStatePathsAreNotOptimised) {
    AutoNavHandler handler;
    ASSERT_TRUE(handler.loadMap(nullptr, &travel, 0.3));
    auto* shift = new ShiftOptimizer();
    shift->dx = 0.5;
    handler.m_optimizer = std::make_unique<MapPathOptimize>(shift);
    handler.m_optimizer->loadTravelMap(nullptr, &travel);
    RobotPath path = autoNavPath({{1, 1}, {3, 1}});
    handler.doPathOptimize(RobotState(1, 1, 0), {}, path);
    handler.m_optimizer->optimize({}, RobotPose(1, 1, 0), path);
    EXPECT_EQ(shift->calls, 0);
    EXPECT_EQ(path[1].x, 3.0);

    // Without an optimiser the wrapper says so and leaves the path.
    MapPathOptimize empty(nullptr);
    empty.loadTravelMap(nullptr, &travel);
    RobotPath three = autoNavPath({{1, 1}, {2, 1}, {3, 1}});
    testing::internal::CaptureStdout();
    empty.optimize({}, RobotPose(1, 1, 0), three);
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PathOptimizeHandler:Optimize failed because no optimizer seted."), std::string::npos) << out;
    EXPECT_EQ(three[1].x, 2.0);
}

TEST_F(NavAutoNav, MapPathOptimizeFeedsTheBorderInTheRobotFrameAndTheFirstFiveMetres) {
    auto* shift = new ShiftOptimizer();
    shift->dy = 0.1;
    MapPathOptimize wrapper(shift);
    wrapper.setSafeDist(0.45);
    EXPECT_EQ(shift->m_safe_dist, 0.45);
    ASSERT_TRUE(wrapper.loadTravelMap(nullptr, &travel));
    wrapper.m_fakeObsRadius = 3.0;
    RobotPose const pose(3.0, 2.0, M_PI / 2);
    RobotPath path;
    for (int i = 0; i <= 16; ++i) path.emplace_back(1.0 + 0.5 * i, 1.0, 0.0);  // 8 m
    RobotPath const before = path;
    wrapper.optimize({{99, 99}}, pose, path);
    ASSERT_EQ(shift->calls, 1);
    EXPECT_EQ(shift->seenStates, 11u);  // states up to 5 m
    EXPECT_EQ(shift->seenPose.x, 3.0);
    // Back in the map frame the obstacles are exactly the border points within 3 m of the robot.
    PointList const border = travel.getFakeObstacles(point<double>(3.0, 2.0), 3.0);
    ASSERT_EQ(shift->seenObstacles.size(), border.size());
    ASSERT_FALSE(border.empty());
    for (size_t i = 0; i < border.size(); ++i) {
        point<double> const& l = shift->seenObstacles[i];
        EXPECT_NEAR(pose.x + std::cos(pose.theta) * l.x - std::sin(pose.theta) * l.y, border[i].x, 1e-9);
        EXPECT_NEAR(pose.y + std::sin(pose.theta) * l.x + std::cos(pose.theta) * l.y, border[i].y, 1e-9);
    }
    for (size_t i = 0; i < path.size(); ++i) {
        SCOPED_TRACE(i);
        bool const inner = i >= 1 && i <= 9;
        EXPECT_NEAR(path[i].y, before[i].y + (inner ? 0.1 : 0.0), 1e-12);
    }

    // An optimiser that returns more states than the path has changes nothing.
    shift->extra = true;
    RobotPath shortPath = autoNavPath({{1, 1}, {2, 1}, {3, 1}});
    wrapper.optimize({}, pose, shortPath);
    EXPECT_EQ(shortPath.size(), 3u);
    EXPECT_EQ(shortPath[1].y, 1.0);
}

TEST_F(NavAutoNav, AnOptimisedStretchThroughAWallIsRefused) {
    struct Case {
        std::string label;
        double dy;
        bool kept;
    };
    // The path runs along y = 2, 0.5 m below the wall's end; moved up by 1 m it would cross the wall.
    std::vector<Case> const cases{
        {"a small shift stays on free cells", 0.1, true},
        {"a shift into the wall is refused", 1.0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        AutoNavHandler handler;
        ASSERT_TRUE(handler.loadMap(nullptr, &travel, 0.3));
        auto* shift = new ShiftOptimizer();
        shift->dy = c.dy;
        handler.m_optimizer = std::make_unique<MapPathOptimize>(shift);
        handler.m_optimizer->loadTravelMap(nullptr, &travel);
        RobotPath path = autoNavPath({{3.5, 2}, {4.5, 2}, {5, 2}, {5.5, 2}, {6.5, 2}, {8, 2}});
        RobotPath const before = path;
        testing::internal::CaptureStdout();
        handler.doPathOptimize(RobotState(3.5, 2, 0), {}, path);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(shift->calls, 1);
        EXPECT_EQ(out.find("Optimized path is not safe") != std::string::npos, !c.kept) << out;
        EXPECT_EQ(path[2].y, c.kept ? 2.0 + c.dy : 2.0);
        EXPECT_EQ(path[5].y, 2.0);
        EXPECT_TRUE(pathSafeCheck(path, &travel, -1.0));
    }
}

TEST_F(NavAutoNav, TheRealParticleBandKeepsTheLeadingStretchSafe) {
    AutoNavHandler handler;
    handler.setSafeDist(0.3);
    ASSERT_TRUE(handler.loadMap(nullptr, &travel, 0.3));
    // Along the wall's lower end, 0.4 m below it.
    RobotPath path;
    for (int i = 0; i <= 12; ++i) path.emplace_back(3.0 + 0.25 * i, 2.1, 0.0);
    handler.doPathOptimize(RobotState(3.0, 2.1, 0), {}, path);
    ASSERT_EQ(path.size(), 13u);
    EXPECT_TRUE(pathSafeCheck(path, &travel, -1.0));
    double lowest = 2.1;
    for (RobotState const& s : path) lowest = std::min(lowest, s.y);
    EXPECT_LT(lowest, 2.1);  // pushed away from the wall above
}

TEST_F(NavAutoNav, PruningAShortPathsTail) {
    struct Case {
        std::string label;
        RobotPath path;
        size_t after;
    };
    std::vector<Case> const cases{
        {"five states of 1.0 m, free: down to two", autoNavPath({{1, 1}, {1.2, 1}, {1.4, 1}, {1.7, 1}, {2.0, 1}}), 2},
        {"six states: untouched", autoNavPath({{1, 1}, {1.1, 1}, {1.2, 1}, {1.3, 1}, {1.4, 1}, {1.5, 1}}), 6},
        {"1.25 m long: untouched", autoNavPath({{1, 1}, {1.5, 1}, {2, 1}, {2.25, 1}}), 4},
        {"the shortcut cuts the wall's corner: stays", autoNavPath({{4.4, 2.7}, {4.4, 2.4}, {4.7, 2.4}}), 3},
        {"last segment 1 m long: stays", autoNavPath({{1, 1}, {1.05, 1}, {1.1, 1.0}, {1.1, 0.0}}), 4},
    };
    AutoNavHandler handler;
    ASSERT_TRUE(handler.loadMap(nullptr, &travel, 0.3));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotPath path = c.path;
        handler.prunThePathTail(path);
        ASSERT_EQ(path.size(), c.after);
        EXPECT_EQ(path.front().x, c.path.front().x);
        EXPECT_EQ(path.back().x, c.path.back().x);
        EXPECT_EQ(path.back().y, c.path.back().y);
    }
}

TEST_F(NavAutoNav, TheRoadmapPlansAroundTheWall) {
    AutoNavHandler handler;
    handler.setSafeDist(0.3);
    ASSERT_TRUE(handler.loadMap(nullptr, &travel, 0.3));
    handler.m_target = RobotState(8, 4.5, 0);
    int ok = 0;
    for (unsigned seed = 1; seed <= 5; ++seed) {
        std::srand(seed);
        handler.doPathPlan(RobotState(2, 4.5, 0), {});
        if (!handler.m_planOk) continue;
        ++ok;
        EXPECT_TRUE(pathSafeCheck(handler.m_path, &travel, -1.0));
        EXPECT_EQ(handler.m_path.front().x, 2.0);
        EXPECT_EQ(handler.m_path.back().x, 8.0);
        EXPECT_GT(pathLength(handler.m_path), 6.0);
    }
    EXPECT_GE(ok, 4);
    // A goal on the wall is refused (code 3) and leaves no accepted path.
    handler.m_planOk = true;
    handler.m_target = RobotState(5, 4, 0);
    handler.doPathPlan(RobotState(2, 4.5, 0), {});
    EXPECT_FALSE(handler.m_planOk);
    EXPECT_EQ(handler.m_planner->getPlanResult(), 3);
}

TEST_F(NavAutoNav, ARequestWithoutAPathIsDrawnAgainTwiceAtMost) {
    struct Case {
        char const* label;
        std::vector<int> script;
        bool ok;
        size_t calls;
    };
    std::vector<Case> const cases{
        {"found at once", {2}, true, 1},
        {"found at the third roadmap", {5, 5, 2}, true, 3},
        {"no path in three roadmaps", {5, 5, 5, 2}, false, 3},
        {"goal blocked: final", {3, 2}, false, 1},
        {"start blocked: final", {4, 2}, false, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        AutoNavHandler handler;
        auto* planner = new ScriptedPlanner();
        planner->script = c.script;
        handler.m_planner.reset(planner);
        ASSERT_TRUE(handler.loadMap(nullptr, &travel, 0.3));
        handler.m_target = RobotState(8, 1, 0);
        handler.doPathPlan(RobotState(1, 1, 0), {});
        EXPECT_EQ(handler.m_planOk, c.ok);
        EXPECT_EQ(planner->calls, c.calls);
    }
}

TEST(NavAutoNavRoadmap, TheDenserRetriesLeaveTheRoadmapsNodeBoundAsItWas) {
    // The goal lies on free cells inside a closed box: no roadmap reaches it, so all three roadmaps are
    // drawn, the later two with twice the bound.
    TravelMap travel;
    travel.loadFeasibleMap(autoNavGrid(10, 6, {{7, 2, 9, 2.2}, {7, 3.8, 9, 4}, {7, 2, 7.2, 4}, {8.8, 2, 9, 4}}));
    AutoNavHandler handler;
    handler.setSafeDist(0.3);
    ASSERT_TRUE(handler.loadMap(nullptr, &travel, 0.3));
    auto* roadmap = dynamic_cast<PRMPlan*>(handler.m_planner.get());
    ASSERT_NE(roadmap, nullptr);
    handler.m_target = RobotState(8, 3, 0);
    std::srand(1);
    handler.doPathPlan(RobotState(2, 3, 0), {});
    EXPECT_FALSE(handler.m_planOk);
    EXPECT_EQ(handler.m_planner->getPlanResult(), 5);
    EXPECT_EQ(roadmap->m_prm.m_max_sample_num, 2000);
    // The last roadmap was the denser one: 100 + 3900 (d - 1) / 19 nodes for d = 6 m.
    EXPECT_EQ(roadmap->m_prm.m_nodes.size(), static_cast<size_t>(100 + 3900 * 5 / 19));
}

// A roadmap planner that finds no path at first and throws in the planning after it, recording the
// node bound of each planning.
class ThrowingRoadmap : public PRMPlan {
public:
    void executeAlgorithm() override {
        boundsSeen.push_back(m_prm.m_max_sample_num);
        if (boundsSeen.size() > 1) throw std::runtime_error("planning broke");
        m_plan_result = 5;
        m_path = {m_start_state, m_end_state};
    }
    std::vector<int> boundsSeen;
};

TEST_F(NavAutoNav, ARetryThatThrowsStillPutsTheNodeBoundBack) {
    AutoNavHandler handler;
    auto* roadmap = new ThrowingRoadmap();
    handler.m_planner.reset(roadmap);
    ASSERT_TRUE(handler.loadMap(nullptr, &travel, 0.3));
    handler.m_target = RobotState(8, 1, 0);
    EXPECT_THROW(handler.doPathPlan(RobotState(1, 1, 0), {}), std::runtime_error);
    EXPECT_EQ(roadmap->boundsSeen, (std::vector<int>{2000, 4000}));
    EXPECT_EQ(roadmap->m_prm.m_max_sample_num, 2000);
}

TEST_F(NavAutoNav, EveryRetryGetsTheObstacles) {
    AutoNavHandler handler;
    CannedPlanner* planner = useCannedPlanner(handler);
    planner->canned = {RobotState(1, 1, 0), RobotState(3, 4, 0)};
    planner->code = 5;
    handler.m_target = RobotState(3, 4, 0);
    handler.doPathPlan(RobotState(1, 1, M_PI / 2), {{1.0, 0.0}});
    EXPECT_FALSE(handler.m_planOk);
    // The last of the three plannings saw the obstacle in map coordinates too.
    ASSERT_EQ(planner->obstaclesSeen.size(), 1u);
    EXPECT_NEAR(planner->obstaclesSeen[0].x, 1.0, 1e-12);
    EXPECT_NEAR(planner->obstaclesSeen[0].y, 2.0, 1e-12);
}

}  // namespace
