// The drive harness core (kit/nav_drive.h): a silent sensor, lost localization, reaching the goal and
// stopping each give a zero command at once, driven by a hand-stepped clock. Its planning
// (kit/nav_drive_plan.h) on the simulated robot's sample map: station routes, the feasibility grid of the
// map image, free paths, and outside text refused.

#include <gtest/gtest.h>

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "SimSite.h"
#include "kit/nav_drive.h"
#include "kit/nav_drive_plan.h"
#include "kit/test_paths.h"
#include "nav/control/abstract_motion_control.h"
#include "nav/map_reader/map_reader.h"
#include "nav/path_check.h"
#include "nav/path_utils.h"
#include "nav/travel_map.h"

namespace {

using namespace yqind_libs;

// Time moves only where the test adds to now, and the ages of pose and scan carry over from step
// to step, so the steps depend on their order.
TEST(NavDriveHarness, ZeroCommandOnStaleSensorsLostLocalizationAndStop) {
    uint64_t now = 1000;
    testkit::NavDriveConfig config;
    config.shape.front = 0.5;
    // The lambda captures now by reference, so now is declared first and outlives the drive that
    // reads it.
    testkit::NavDrive drive(config, [&now] { return now; });
    EXPECT_EQ(drive.cycle().vx, 0.0) << "no route yet";
    ASSERT_TRUE(drive.setRoute({RobotState(0, 0, 0), RobotState(5, 0, 0)}, RobotState(5, 0, 0)));
    drive.located(true);
    drive.pose(RobotState(0, 0, 0));
    drive.scan({point<double>(3, 0)});
    drive.odometry(RobotSpeed{0.5, 0.0, 0.0});

    struct Step {
        std::string label;
        uint64_t advance;
        bool pose, scan, located;
        bool moving;
        std::string hold;
    };
    // Milliseconds, with both inputs last fed together at 1100: step two runs at 1400 with a pose
    // aged exactly 300, which still counts as fresh, and one more millisecond makes it 301 and
    // stops the drive. Both are fed again at 1501. The scan then misses one step of 301 and is
    // stale at 1802 while the pose is fresh, so each limit is tested by itself.
    std::vector<Step> const steps{
        {"fresh pose and scan: drives", 100, true, true, true, true, ""},
        {"pose 300 ms old: still drives", 300, false, true, true, true, ""},
        {"pose 301 ms old: stop", 1, false, true, true, false, "stale pose"},
        {"pose again: drives", 100, true, true, true, true, ""},
        {"scan 301 ms old: stop", 301, true, false, true, false, "stale scan"},
        {"scan again: drives", 100, true, true, true, true, ""},
        {"localization lost: stop", 100, true, true, false, false, "not located"},
    };
    for (auto const& s : steps) {
        SCOPED_TRACE(s.label);
        // The clock advances before the inputs are fed, so whatever is fed in this step has age
        // zero in the cycle below, and whatever is left out has aged by the full advance.
        now += s.advance;
        if (s.pose) drive.pose(RobotState(0, 0, 0));
        if (s.scan) drive.scan({point<double>(3, 0)});
        drive.located(s.located);
        RobotSpeed const cmd = drive.cycle();
        EXPECT_EQ(cmd.vx > 0.0, s.moving) << cmd.vx;
        if (!s.moving) {
            EXPECT_EQ(cmd.vx, 0.0);
            EXPECT_EQ(cmd.w, 0.0);
        }
        // An empty reason means nothing holds the drive. The text names the one input withheld in
        // the step, so a zero command for another cause would fail here.
        EXPECT_EQ(drive.holdReason(), s.hold);
        // A hold does not end the route: the phase stays Driving, and the next step with good
        // inputs moves again without a new setRoute.
        EXPECT_EQ(drive.phase(), testkit::NavDrive::Phase::Driving);
    }
    // Localization is back, and pose and scan are fed afresh after stop(), so none of the holds
    // from the table can explain the zero below; only stop() is left.
    drive.located(true);
    drive.stop();
    now += 100;
    drive.pose(RobotState(0, 0, 0));
    drive.scan({point<double>(3, 0)});
    EXPECT_EQ(drive.cycle().vx, 0.0) << "stopped";
}

TEST(NavDriveHarness, ReachedGoalGivesZero) {
    uint64_t now = 1000;
    testkit::NavDriveConfig config;
    config.to_goal_mode = 1;
    testkit::NavDrive drive(config, [&now] { return now; });
    // 1 cm before a goal 0.2 m from the start of a two-state route: the coarse creep reports reached.
    ASSERT_TRUE(drive.setRoute({RobotState(0, 0, 0), RobotState(0.2, 0, 0)}, RobotState(0.2, 0, 0)));
    drive.located(true);
    drive.pose(RobotState(0.19, 0, 0));
    drive.scan({point<double>(3, 0)});
    // One cycle must both notice the goal and give the zero command. The phase is read after it,
    // since it is the cycle that changes it.
    RobotSpeed const cmd = drive.cycle();
    EXPECT_EQ(drive.phase(), testkit::NavDrive::Phase::Reached);
    EXPECT_EQ(cmd.vx, 0.0);
    EXPECT_FALSE(drive.setRoute({RobotState(0, 0, 0)}, RobotState(0, 0, 0))) << "one state is no route";
}

// Each case compares the final command with the speed the follower asked for in the same cycle, so
// the effect of the safety stage is seen apart from the follower's own slowing.
TEST(NavDriveHarness, SafetyStageActsBetweenFollowerAndCommand) {
    // At 0.5 m/s on a straight route, a point 0.3 m beyond the 0.5 m front, or no point at all.
    struct Case {
        std::string label;
        std::string safety;
        bool obstacle;
        bool stopped;  // command 0
        bool lowered;  // below the follower's own command
    };
    // An empty scan still counts as a scan that arrived: it means a free road, not a silent
    // sensor, so neither safety mode lowers the command on it. With the point present, laser cuts
    // the command to zero, while ttc only reduces it.
    std::vector<Case> const cases{
        {"none, obstacle: passes", "none", true, false, false},
        {"laser, obstacle: stop", "laser", true, true, true},
        {"laser, empty scan: free road", "laser", false, false, false},
        {"time to collision, obstacle: slowed", "ttc", true, false, true},
        {"time to collision, empty scan: free road", "ttc", false, false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Clock and drive are made anew for each case, so no speed or stop state passes from one
        // safety mode to the next.
        uint64_t now = 1000;
        testkit::NavDriveConfig config;
        config.safety = c.safety;
        config.shape.front = 0.5;
        config.shape.back = 0.3;
        config.shape.left = config.shape.right = 0.3;
        config.shape.radius = 0.6;
        testkit::NavDrive drive(config, [&now] { return now; });
        ASSERT_TRUE(drive.setRoute({RobotState(0, 0, 0), RobotState(8, 0, 0)}, RobotState(8, 0, 0)));
        drive.located(true);
        drive.pose(RobotState(0, 0, 0));
        drive.odometry(RobotSpeed{0.5, 0.0, 0.0});
        // The point lies at x = 0.8 in front of a robot whose front edge is at 0.5, which leaves
        // the gap of 0.3 m.
        drive.scan(c.obstacle ? PointList{point<double>(0.8, 0.0)} : PointList{});
        RobotSpeed const cmd = drive.cycle();
        // Read after cycle(), this is the follower's output before the safety stage changed it.
        double const own = drive.controller().m_out_speed.vx;
        // Without this bound a follower that gave zero by itself would make the stopped case pass
        // with no safety stage at work.
        EXPECT_GT(own, 0.4);
        EXPECT_EQ(cmd.vx == 0.0, c.stopped) << cmd.vx;
        // The margin of 1e-9 keeps a mere rounding difference from counting as lowered.
        EXPECT_EQ(cmd.vx < own - 1e-9, c.lowered) << cmd.vx << " against " << own;
        // The flag reports a full stop only. A command slowed by ttc leaves it false.
        EXPECT_EQ(drive.safetyStopped(), c.safety == "laser" && c.obstacle);
    }
}

// Googletest builds a new fixture for each test, so each one gets its own temporary folder with a
// newly written map and may add files there without disturbing the others.
class NavDrivePlan : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a map
        // that was not written.
        ASSERT_TRUE(simpeer::writeSiteMap(dir.file("map"), "sim_site", error)) << error;
    }
    // Station plans read this file; the grid tests read the yaml and pgm that lie beside it in the
    // same folder.
    std::string yqmap() const { return dir.file("map/sim_site.yaml.yqmap"); }
    testkit::TempDir dir;
};

TEST_F(NavDrivePlan, StationRoutesFollowTheAislesLegByLeg) {
    yqind_libs::MapReader reader;
    ASSERT_TRUE(reader.readIn(QString::fromStdString(yqmap())));
    struct Case {
        std::string label;
        std::vector<std::string> codes;
        std::vector<std::pair<double, double>> states;  // empty: refused
    };
    // The codes are visited in the given order, and each leg is planned between two neighbours in
    // the list. The point (8, 2), where the leg into S2 ends and the next one starts, appears once
    // in the joined route. An unknown code, an empty code or fewer than two stations refuses the
    // whole plan.
    std::vector<Case> const cases{
        {"one aisle", {"home", "S2"}, {{2, 2}, {8, 2}}},
        // Alone, home to S5 is the 3 m aisle; over S2 and S3 it is the long way with two corners.
        {"home to S5 direct", {"home", "S5"}, {{2, 2}, {2, 5}}},
        {"over S2 and S3", {"home", "S2", "S3", "S5"}, {{2, 2}, {8, 2}, {8, 5}, {5, 5}, {2, 5}}},
        {"unknown station", {"home", "S9"}, {}},
        {"one station", {"home"}, {}},
        {"an empty code", {"home", "", "S2"}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The route starts with one marker state that no plan contains, so a refused plan that
        // cleared or partly filled it would be noticed.
        RobotPath route{RobotState(-1, -1, 0)};
        RobotState goal;
        std::string error;
        bool const ok = testkit::planStationRoute(reader, c.codes, route, goal, error);
        ASSERT_EQ(ok, !c.states.empty()) << error;
        if (!ok) {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(route.size(), 1u) << "a refused plan leaves the route";
            continue;
        }
        // The sizes must agree before the loop indexes both lists, hence the fatal check.
        ASSERT_EQ(route.size(), c.states.size());
        for (size_t i = 0; i < route.size(); ++i) {
            EXPECT_NEAR(route[i].x, c.states[i].first, 1e-9) << i;
            EXPECT_NEAR(route[i].y, c.states[i].second, 1e-9) << i;
        }
        // The goal sits exactly on the last state of the route, so the follower and the goal check
        // aim at the same point.
        EXPECT_DOUBLE_EQ(goal.x, route.back().x);
        EXPECT_DOUBLE_EQ(goal.y, route.back().y);
    }
}

TEST(NavDrivePlanText, FreeGoalTakesThreeFiniteNumbersOnly) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Blanks around a number are accepted, but there must be exactly three fields, and each must
    // be used up to its end, so 3x fails. The text nan parses as a number and 1e999 overflows a
    // double, so both are refused for not being finite.
    std::vector<Case> const cases{
        {"6.5,3.6,0", true}, {" 1 , -2 , 1.5 ", true}, {"6.5,3.6", false},   {"6.5,3.6,0,1", false}, {"6.5,,0", false},
        {"a,b,c", false},    {"nan,1,0", false},       {"1e999,1,0", false}, {"1,2,3x", false},      {"", false}};
    for (auto const& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        // 9 occurs in none of the texts, so a goal changed before the refusal would show.
        RobotState goal(9, 9, 9);
        EXPECT_EQ(testkit::parseFreeGoal(c.text, goal), c.ok);
        if (!c.ok) {
            EXPECT_EQ(goal.x, 9.0) << "a refused text leaves the goal";
        }
    }
}

// 0.35 is the clearance in metres: a cell closer than that to an occupied one is not free. The
// table takes points on both sides of this distance.
TEST_F(NavDrivePlan, FeasibleGridOfTheMapImageKeepsClearOfTheWalls) {
    yqind_libs::GridMapFeasible grid;
    std::string error;
    ASSERT_TRUE(testkit::feasibleFromGridPair(dir.file("map/sim_site.yaml"), 0.35, grid, error)) << error;
    ASSERT_GT(grid.width, 0);
    // Turns a world point into the nearest cell and reads it from the row-major array, with index
    // c + r * width. There is no bounds check, so the points in the table must lie on the image,
    // the one outside the hall included.
    auto cell = [&grid](double x, double y) {
        int const c = static_cast<int>(std::lround((x - grid.originX) / grid.resolution));
        int const r = static_cast<int>(std::lround((y - grid.originY) / grid.resolution));
        return grid.cells[static_cast<size_t>(c + r * grid.width)];
    };
    struct Case {
        std::string label;
        double x, y;
        bool free;
    };
    // The pillar's face is at x = 5.2, so 5.4 leaves 0.2 m, less than 0.35, and is blocked, while
    // 5.7 leaves 0.5 m and is free. The south wall gives the same pair with 0.3 m and 0.5 m.
    std::vector<Case> const cases{
        {"home", 2, 2, true},
        {"the loop's middle", 6.5, 3.6, true},
        {"0.2 m beside the square pillar", 5.4, 3.5, false},  // its face at 5.2
        {"0.5 m beside the square pillar", 5.7, 3.5, true},
        {"0.3 m from the south wall", 3, 0.3, false},
        {"0.5 m from the south wall", 3, 0.5, true},
        {"outside the hall", -0.5, 3, true},  // beyond the wall: free on the image, never reached
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(cell(c.x, c.y) != 0, c.free);
    }
}

TEST_F(NavDrivePlan, BrokenGridFilesAreRefusedWithAReason) {
    std::string const good = testkit::readFile(dir.file("map/sim_site.yaml"));
    std::string const pgm = testkit::readFile(dir.file("map/sim_site.pgm"));
    struct Case {
        std::string label;
        std::string yaml;
        std::string image;  // written as the image the yaml names
    };
    // Each case spoils one thing and keeps the rest valid, so the refusal can be put down to that
    // one thing. P2 is the text form of the image format and is refused although it is well
    // formed. The last header announces about ten thousand million pixels with no data behind it,
    // so the size has to be checked before memory is taken for it.
    std::vector<Case> const cases{
        {"no resolution", "image: x.pgm\norigin: [0, 0, 0]\n", pgm},
        {"no origin", "image: x.pgm\nresolution: 0.05\n", pgm},
        {"zero resolution", "image: x.pgm\nresolution: 0\norigin: [0, 0, 0]\n", pgm},
        {"image outside the folder", "image: ../x.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n", pgm},
        {"no PGM", "image: x.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n", "P2\n2 2\n255\n0 0 0 0\n"},
        {"image cut short", "image: x.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n", pgm.substr(0, pgm.size() / 2)},
        {"huge header", "image: x.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n", "P5\n99999 99999\n255\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Both files are overwritten under the same names for every case, so nothing of the
        // previous case remains.
        ASSERT_TRUE(testkit::writeFile(dir.file("bad/x.yaml"), c.yaml));
        ASSERT_TRUE(testkit::writeFile(dir.file("bad/x.pgm"), c.image));
        yqind_libs::GridMapFeasible grid;
        // A width of 7 marks the grid as untouched: a reader that stored its result before all
        // checks had passed would change it.
        grid.width = 7;
        std::string error;
        EXPECT_FALSE(testkit::feasibleFromGridPair(dir.file("bad/x.yaml"), 0.35, grid, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(grid.width, 7) << "a refused file leaves the grid";
    }
    EXPECT_FALSE(good.empty());
}

TEST_F(NavDrivePlan, FreePathToAGoalOffTheRoutesIsSafeOnTheMap) {
    yqind_libs::GridMapFeasible grid;
    std::string error;
    ASSERT_TRUE(testkit::feasibleFromGridPair(dir.file("map/sim_site.yaml"), 0.35, grid, error)) << error;
    yqind_libs::TravelMap travel;
    // The path check works on the same grid the planner used, so a path found unsafe here is the
    // planner's doing and not a difference between two maps.
    travel.loadFeasibleMap(grid);
    RobotState const start(2, 2, 0), goal(6.5, 3.6, 0);
    int planned = 0;
    for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Seeding std::rand makes a run repeat for a given seed and C library. Five seeds cover
        // more than one lucky sequence.
        std::srand(seed);
        RobotPath path;
        // A failed seed is skipped here but not forgiven: planned is compared with 5 after the
        // loop, so every seed has to succeed.
        if (!testkit::planFreePath(grid, start, goal, {}, path, error)) continue;
        ++planned;
        ASSERT_GE(path.size(), 2u);
        EXPECT_NEAR(path.front().x, start.x, 1e-9);
        EXPECT_NEAR(path.back().x, goal.x, 1e-9);
        EXPECT_NEAR(path.back().y, goal.y, 1e-9);
        EXPECT_TRUE(pathSafeCheck(path, &travel, -1.0));
        // The straight distance is hypot(4.5, 1.6), about 4.78 m, so the path must stay under 1.3
        // * 4.78 + 0.5, about 6.7 m. That leaves room to go round the pillar but not for a long
        // detour.
        EXPECT_LT(pathLength(path), 1.3 * std::hypot(goal.x - start.x, goal.y - start.y) + 0.5);
    }
    EXPECT_GE(planned, 5);
    // A goal inside the pillar: no path, and a reason.
    RobotPath path;
    EXPECT_FALSE(testkit::planFreePath(grid, start, RobotState(5, 3.5, 0), {}, path, error));
    EXPECT_TRUE(path.empty());
    // The planner's numeric result is part of the error text, so changing its wording or numbering
    // breaks this check.
    EXPECT_NE(error.find("result 3"), std::string::npos) << error;
}

}  // namespace
