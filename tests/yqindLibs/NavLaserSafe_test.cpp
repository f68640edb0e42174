// The laser safe-speed adjuster: the robot's own points, the front stop and its hold, the slow-down
// and what disables it, the turning-sweep gaps, the look-ahead, the start check, and scans of the test
// kit's ray-cast lidar.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "kit/sim_lidar.h"
#include "kit/sim_world.h"
#include "nav/safe/laser_safe_adjust.h"

namespace {

using namespace yqind_libs;
using LaserScanPts = std::vector<point<double>>;

RobotShapeRect laserSafeRect(double left, double right, double front, double back) {
    RobotShapeRect r;
    r.left = left;
    r.right = right;
    r.front = front;
    r.back = back;
    return r;
}

// Outline and body box 0.6 m wide, 0.5 m ahead and behind the rotation centre; stop distance 0.2 m.
class NavLaserSafe : public ::testing::Test {
protected:
    void SetUp() override {
        adj.m_robot_shape = laserSafeRect(0.3, 0.3, 0.5, 0.5);
        adj.m_filter_shape = adj.m_robot_shape;
        adj.m_stop_dist = 0.2;
        adj.m_local_tar = point<double>(3.0, 0.0);
    }
    // Runs one adjustment and returns what it printed.
    std::string adjust(RobotSpeed& speed, LaserScanPts const& scan, RobotSpeed cur = {0.5, 0, 0}, double offset = 0,
                       int mode = 0) {
        testing::internal::CaptureStdout();
        adj.safeSpeedAdjust(speed, scan, cur, offset, mode);
        return testing::internal::GetCapturedStdout();
    }
    // A point at `deg` degrees and 0.2 m from the front edge centre (front, 0).
    static point<double> nearFrontCentre(double deg) {
        double const a = deg2rad(deg);
        return point<double>(0.5 + 0.2 * std::cos(a), 0.2 * std::sin(a));
    }
    LaserSafeAdjust adj;
};

TEST_F(NavLaserSafe, InitialValues) {
    LaserSafeAdjust a;
    EXPECT_EQ(a.m_hold_count, 10);
    EXPECT_EQ(a.m_front_point.x, DBL_MAX);
    EXPECT_EQ(a.m_front_point.y, DBL_MAX);
    EXPECT_FALSE(a.m_stopped || a.m_slowed || a.m_front_danger || a.m_left_danger || a.m_right_danger);
    EXPECT_EQ(a.m_stop_dist, 0.0);
    ASSERT_TRUE(a.m_logger);
    EXPECT_EQ(a.m_logger->name(), "NAV");
    ASSERT_TRUE(g_nav_data_logger);
    EXPECT_EQ(g_nav_data_logger->name(), "NAV_DATA");
}

TEST_F(NavLaserSafe, BodyBoxPointsAreIgnored) {
    // A body box larger than the outline (an attachment): its points, edges included, never count.
    adj.m_filter_shape = laserSafeRect(0.4, 0.4, 0.7, 0.6);
    LaserScanPts const own = {{0.7, 0.0}, {0.69, 0.4}, {-0.6, -0.4}, {0.55, 0.0}, {0.0, 0.39}, {0.6, -0.35}};
    RobotSpeed speed{0.5, 0.0, 0.3};
    std::string const out = adjust(speed, own);
    EXPECT_FALSE(adj.m_front_danger || adj.m_left_danger || adj.m_right_danger);
    EXPECT_EQ(speed.vx, 0.5);
    EXPECT_EQ(speed.w, 0.3);
    EXPECT_EQ(out, "");
    // Just outside the box the same place is a danger.
    RobotSpeed again{0.5, 0.0, 0.0};
    adjust(again, {{0.71, 0.0}});
    EXPECT_TRUE(adj.m_front_danger);
    EXPECT_EQ(adj.m_front_point.x, 0.71);
}

TEST_F(NavLaserSafe, FrontStopPrintsGapAndPointBackwardUntouched) {
    RobotSpeed speed{0.4, 0.1, 0.05};
    std::string const out = adjust(speed, {{0.65, 0.0}});
    EXPECT_EQ(speed.vx, 0.0);
    EXPECT_EQ(speed.vy, 0.0);
    EXPECT_EQ(speed.w, 0.05);  // a turn is not the front rule's business
    EXPECT_TRUE(adj.m_stopped);
    EXPECT_EQ(adj.m_hold_count, 0);
    EXPECT_NE(out.find("Danger FRONT. dist:0.15 Point: 0.65 0.00"), std::string::npos) << out;

    LaserSafeAdjust fresh;
    fresh.m_robot_shape = fresh.m_filter_shape = adj.m_robot_shape;
    fresh.m_stop_dist = 0.2;
    RobotSpeed back{-0.3, 0.0, 0.0};
    testing::internal::CaptureStdout();
    fresh.safeSpeedAdjust(back, {{0.65, 0.0}}, RobotSpeed{-0.3, 0, 0}, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(back.vx, -0.3);
    EXPECT_FALSE(fresh.m_stopped);
    EXPECT_TRUE(fresh.m_front_danger);
}

TEST_F(NavLaserSafe, StopIsHeldForTenEmptyChecks) {
    RobotSpeed speed{0.4, 0.0, 0.0};
    adjust(speed, {{0.65, 0.0}});
    ASSERT_TRUE(adj.m_stopped);
    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE(i);
        RobotSpeed s{0.4, 0.0, 0.0};
        adjust(s, {});
        EXPECT_TRUE(adj.m_front_danger);
        EXPECT_EQ(adj.m_front_point.x, DBL_MAX);  // reset at the first of them
        EXPECT_EQ(adj.m_hold_count, i);
        // The held danger has no point before the target: the command passes.
        EXPECT_EQ(s.vx, 0.4);
        EXPECT_FALSE(adj.m_stopped);
    }
    RobotSpeed s{0.4, 0.0, 0.0};
    adjust(s, {});
    EXPECT_FALSE(adj.m_front_danger);
    EXPECT_EQ(adj.m_hold_count, 10);
}

TEST_F(NavLaserSafe, EmptyScanWithoutStopIsAFreeRoad) {
    RobotSpeed speed{0.8, 0.0, -0.2};
    EXPECT_EQ(adjust(speed, {}), "");
    EXPECT_EQ(speed.vx, 0.8);
    EXPECT_EQ(speed.w, -0.2);
    EXPECT_FALSE(adj.m_front_danger || adj.m_left_danger || adj.m_right_danger || adj.m_stopped || adj.m_slowed);
    EXPECT_EQ(adj.m_left_gap, 1000.0);
    EXPECT_EQ(adj.m_right_gap, 1000.0);
}

TEST_F(NavLaserSafe, SlowDownAndWhatDisablesIt) {
    // v 0.5: m = 1/3; an obstacle 0.7 m beyond the front gives e = 0.5 * (0.7 - 1/3) / (1 - 1/3) = 0.275.
    double const e07 = 0.5 * (0.7 - 1.0 / 3.0) / (1.0 - 1.0 / 3.0);
    struct Case {
        const char* label;
        double x;
        double offset;
        int mode;
        double cur_vx;
        double tar_x;
        double want_vx;
        bool slowed;
        bool stopped;
    };
    Case const cases[] = {
        {"slowed on the path", 1.2, 0.0, 0, 0.5, 3.0, e07, true, false},
        {"closer than m: zero", 0.8, 0.0, 0, 0.5, 3.0, 0.0, true, false},
        {"far enough: unchanged", 1.6, 0.0, 0, 0.5, 3.0, 0.5, false, false},
        {"mode 2: no slowing", 1.2, 0.0, 2, 0.5, 3.0, 0.5, false, false},
        {"offset 0.0001: no slowing", 1.2, 0.0001, 0, 0.5, 3.0, 0.5, false, false},
        {"offset just below: slowed", 1.2, 0.00009, 0, 0.5, 3.0, e07, true, false},
        {"standing robot: no slowing", 1.2, 0.0, 0, 0.0, 3.0, 0.5, false, false},
        {"beyond the local target", 1.2, 0.0, 0, 0.5, 0.4, 0.5, false, false},
        {"mode 2 keeps the stop", 0.65, 0.0, 2, 0.5, 3.0, 0.0, false, true},
        {"offset keeps the stop", 0.65, 0.3, 0, 0.5, 3.0, 0.0, false, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        LaserSafeAdjust a;
        a.m_robot_shape = a.m_filter_shape = adj.m_robot_shape;
        a.m_stop_dist = 0.2;
        a.m_local_tar = point<double>(c.tar_x, 0.0);
        RobotSpeed speed{0.5, 0.0, 0.0};
        testing::internal::CaptureStdout();
        a.safeSpeedAdjust(speed, {{c.x, 0.0}}, RobotSpeed{c.cur_vx, 0, 0}, c.offset, c.mode);
        testing::internal::GetCapturedStdout();
        EXPECT_NEAR(speed.vx, c.want_vx, 1e-9);
        EXPECT_EQ(a.m_slowed, c.slowed);
        EXPECT_EQ(a.m_stopped, c.stopped);
    }
}

TEST_F(NavLaserSafe, TurnGapsLimitOrCancelTheirSideOnly) {
    // A point at angle a about the front edge centre: its left gap is |a + 90|, right gap |a - 90|.
    struct Case {
        const char* label;
        point<double> p;
        double w;
        double want_w;
        const char* line;  // expected console text, or ""
    };
    Case const cases[] = {
        {"left gap 10: 5 deg/s", nearFrontCentre(-80), 0.3, deg2rad(5), ""},
        {"left gap 7: cancelled", nearFrontCentre(-83), 0.3, 0.0, "Danger LEFT. delta:0.12 Point:"},
        {"left gap 16: 12 deg/s", nearFrontCentre(-74), 0.3, deg2rad(12), ""},
        {"left gap 25: 20 deg/s", nearFrontCentre(-65), 0.5, deg2rad(20), ""},
        {"left gap 25, slow turn kept", nearFrontCentre(-65), 0.1, 0.1, ""},
        {"right turn ignores a left gap", nearFrontCentre(-83), -0.3, -0.3, ""},
        {"right gap 7: cancelled", nearFrontCentre(83), -0.3, 0.0, "Danger RIGHT. delta:0.12 Point:"},
        {"right gap 10: -5 deg/s", nearFrontCentre(80), -0.3, -deg2rad(5), ""},
        {"left turn ignores a right gap", nearFrontCentre(83), 0.3, 0.3, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        LaserSafeAdjust a;
        a.m_robot_shape = a.m_filter_shape = adj.m_robot_shape;
        RobotSpeed speed{0.0, 0.0, c.w};
        testing::internal::CaptureStdout();
        a.safeSpeedAdjust(speed, {c.p}, RobotSpeed{}, 0, 0);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(a.m_left_danger && a.m_right_danger);
        EXPECT_NEAR(speed.w, c.want_w, 1e-9);
        if (*c.line != '\0') {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("Danger"), std::string::npos) << out;
        }
    }
}

TEST_F(NavLaserSafe, SweepCentresGiveTheirCandidates) {
    // One point near each edge centre; the gap is the angle the outline turns before touching it.
    struct Case {
        const char* label;
        point<double> p;
        double left_deg;
        double right_deg;
    };
    Case const cases[] = {
        // Back centre (-0.5, 0), point at 100 degrees about it: left |100 - 90|, right |100 + 90|.
        {"back, left side", {-0.5 + 0.2 * std::cos(deg2rad(100)), 0.2 * std::sin(deg2rad(100))}, 10, 190},
        // Left centre (0, 0.3), point at 15 degrees: left 15, right 165.
        {"left centre ahead", {0.2 * std::cos(deg2rad(15)), 0.3 + 0.2 * std::sin(deg2rad(15))}, 15, 165},
        // Right centre (0, -0.3), point at -15 degrees: left 165, right 15.
        {"right centre ahead", {0.2 * std::cos(deg2rad(-15)), -0.3 + 0.2 * std::sin(deg2rad(-15))}, 165, 15},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        LaserSafeAdjust a;
        a.m_robot_shape = laserSafeRect(0.3, 0.3, 0.5, 0.5);
        a.m_filter_shape = laserSafeRect(0.1, 0.1, 0.1, 0.1);
        a.dangerCheck({c.p}, RobotSpeed{});
        EXPECT_NEAR(rad2deg(a.m_left_gap), c.left_deg, 1e-6);
        EXPECT_NEAR(rad2deg(a.m_right_gap), c.right_deg, 1e-6);
        EXPECT_EQ(a.m_left_point.x, c.p.x);
        EXPECT_EQ(a.m_right_point.y, c.p.y);
    }
    // A point outside every sweep radius raises no turn danger.
    LaserSafeAdjust far;
    far.m_robot_shape = laserSafeRect(0.3, 0.3, 0.5, 0.5);
    far.dangerCheck({{0.0, 2.0}}, RobotSpeed{});
    EXPECT_FALSE(far.m_left_danger || far.m_right_danger);
    EXPECT_EQ(far.m_left_gap, 1000.0);
}

TEST_F(NavLaserSafe, LookAheadGrowsWithSpeed) {
    struct Case {
        const char* label;
        double cur_vx;
        double dist;  // beyond the box front
        bool danger;
    };
    Case const cases[] = {
        {"standing: 2 m", 0.0, 1.99, true},      {"standing: not 2.1 m", 0.0, 2.1, false},
        {"0.4 m/s: 2 m", 0.4, 2.1, false},       {"0.8 m/s: 3 m", 0.8, 2.95, true},
        {"0.8 m/s: not 3.1 m", 0.8, 3.1, false}, {"1.6 m/s: 5 m", 1.6, 4.95, true},
        {"3 m/s: still 5 m", 3.0, 5.1, false},   {"reversing: 2 m", -1.0, 1.99, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        LaserSafeAdjust a;
        a.m_robot_shape = a.m_filter_shape = adj.m_robot_shape;
        a.dangerCheck({{0.5 + c.dist, 0.0}}, RobotSpeed{c.cur_vx, 0, 0});
        EXPECT_EQ(a.m_front_danger, c.danger);
    }
    // The side margin widens the corridor.
    LaserSafeAdjust a;
    a.m_robot_shape = a.m_filter_shape = adj.m_robot_shape;
    a.dangerCheck({{1.0, 0.45}}, RobotSpeed{});
    EXPECT_FALSE(a.m_front_danger);
    a.m_side_margin = 0.2;
    a.dangerCheck({{1.0, 0.45}}, RobotSpeed{});
    EXPECT_TRUE(a.m_front_danger);
}

TEST_F(NavLaserSafe, MoveCheck) {
    struct Case {
        const char* label;
        LaserScanPts scan;
        bool free;
    };
    Case const cases[] = {
        {"front + 0.2 blocks", {{0.7, 0.0}}, false},
        {"front + 0.3 free", {{0.8, 0.0}}, true},
        {"empty scan free", {}, true},
        {"front - 0.05 is free (strict)", {{0.45, 0.0}}, true},
        {"beside, within 0.1", {{0.6, 0.39}}, false},
        {"beside, beyond 0.1", {{0.6, 0.41}}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        bool const ok = adj.moveCheck(c.scan);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, c.free);
        EXPECT_EQ(out.find("can't move, obs : ") != std::string::npos, !c.free) << out;
    }
    testing::internal::CaptureStdout();
    adj.moveCheck({{0.9, 0.0}, {0.7, -0.05}, {0.6, 0.1}});
    EXPECT_NE(testing::internal::GetCapturedStdout().find("can't move, obs : 0.70 -0.05"), std::string::npos);
}

TEST_F(NavLaserSafe, CancelledSpotTurnCountsAsStopped) {
    // Stop distance 0: the point 3.5 cm ahead of the front does not stop the robot by the front rule.
    adj.m_stop_dist = 0.0;
    RobotSpeed speed{0.0, 0.0, 0.3};
    adjust(speed, {nearFrontCentre(-83)}, RobotSpeed{});
    EXPECT_EQ(speed.w, 0.0);
    EXPECT_TRUE(adj.m_stopped);
    // A limited (not cancelled) spot turn is not a stop, nor is a cancelled turn while driving.
    RobotSpeed driving{0.3, 0.0, 0.3};
    adjust(driving, {nearFrontCentre(-83)}, RobotSpeed{});
    EXPECT_EQ(driving.w, 0.0);
    EXPECT_FALSE(adj.m_stopped);
    RobotSpeed limited{0.0, 0.0, 0.3};
    LaserSafeAdjust a;
    a.m_robot_shape = a.m_filter_shape = adj.m_robot_shape;
    testing::internal::CaptureStdout();
    a.safeSpeedAdjust(limited, {nearFrontCentre(-80)}, RobotSpeed{}, 0, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(a.m_stopped);
}

TEST_F(NavLaserSafe, RayCastScans) {
    // A box on the route seen by the kit's lidar at the rotation centre.
    struct Case {
        const char* label;
        double face_x;  // near face of the box
        bool stopped;
        bool slowed;
    };
    Case const cases[] = {
        {"within the stop distance", 0.62, true, false},
        {"before the target", 1.2, false, true},
        {"far ahead", 4.0, false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::World world;
        world.addObstacle({c.face_x + 0.2, 0.0}, 0.6, 0.4);
        testkit::LidarConfig cfg;
        cfg.beams = 721;
        testkit::SimLidar lidar(world, cfg);
        auto const pts = testkit::toPoints<point<double>>(lidar.scan(testkit::Pose2{}).points_robot);
        ASSERT_FALSE(pts.empty());
        LaserSafeAdjust a;
        a.m_robot_shape = a.m_filter_shape = adj.m_robot_shape;
        a.m_stop_dist = 0.2;
        a.m_local_tar = point<double>(3.0, 0.0);
        RobotSpeed speed{0.5, 0.0, 0.0};
        testing::internal::CaptureStdout();
        a.safeSpeedAdjust(speed, pts, RobotSpeed{0.5, 0, 0}, 0, 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(a.m_stopped, c.stopped);
        EXPECT_EQ(a.m_slowed, c.slowed);
        if (c.face_x < 2.0) {
            EXPECT_NEAR(a.m_front_point.x, c.face_x, 0.05);
        } else {
            EXPECT_EQ(a.m_front_point.x, DBL_MAX);  // beyond the 2.25 m look-ahead of 0.5 m/s
        }
        if (c.stopped) {
            EXPECT_EQ(speed.vx, 0.0);
        } else if (c.slowed) {
            EXPECT_LT(speed.vx, 0.5);
        } else {
            EXPECT_EQ(speed.vx, 0.5);
        }
    }
}

}  // namespace
