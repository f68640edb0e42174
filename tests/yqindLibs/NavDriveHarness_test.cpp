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

}  // namespace
