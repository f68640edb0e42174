// The drive harness core (kit/nav_drive.h): a silent sensor, lost localization, reaching the goal and
// stopping each give a zero command at once, driven by a hand-stepped clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/nav_drive.h"

namespace {

using namespace yqind_libs;

TEST(NavDriveHarness, ZeroCommandOnStaleSensorsLostLocalizationAndStop) {
    uint64_t now = 1000;
    testkit::NavDriveConfig config;
    config.shape.front = 0.5;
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
        EXPECT_EQ(drive.holdReason(), s.hold);
        EXPECT_EQ(drive.phase(), testkit::NavDrive::Phase::Driving);
    }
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
    RobotSpeed const cmd = drive.cycle();
    EXPECT_EQ(drive.phase(), testkit::NavDrive::Phase::Reached);
    EXPECT_EQ(cmd.vx, 0.0);
    EXPECT_FALSE(drive.setRoute({RobotState(0, 0, 0)}, RobotState(0, 0, 0))) << "one state is no route";
}

TEST(NavDriveHarness, SafetyStageActsBetweenFollowerAndCommand) {
    // At 0.5 m/s on a straight route, a point 0.3 m beyond the 0.5 m front, or no point at all.
    struct Case {
        std::string label;
        std::string safety;
        bool obstacle;
        bool stopped;  // command 0
        bool lowered;  // below the follower's own command
    };
    std::vector<Case> const cases{
        {"none, obstacle: passes", "none", true, false, false},
        {"laser, obstacle: stop", "laser", true, true, true},
        {"laser, empty scan: free road", "laser", false, false, false},
        {"time to collision, obstacle: slowed", "ttc", true, false, true},
        {"time to collision, empty scan: free road", "ttc", false, false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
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
        drive.scan(c.obstacle ? PointList{point<double>(0.8, 0.0)} : PointList{});
        RobotSpeed const cmd = drive.cycle();
        double const own = drive.controller().m_out_speed.vx;
        EXPECT_GT(own, 0.4);
        EXPECT_EQ(cmd.vx == 0.0, c.stopped) << cmd.vx;
        EXPECT_EQ(cmd.vx < own - 1e-9, c.lowered) << cmd.vx << " against " << own;
        EXPECT_EQ(drive.safetyStopped(), c.safety == "laser" && c.obstacle);
    }
}

}  // namespace
