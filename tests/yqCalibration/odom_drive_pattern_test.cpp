// The self-driven pattern of the odometry calibration: its size from the platform and the footprint,
// its poses, the navigation task of each step and which executor results count.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "yqCalibration/odom_calibration/odom_drive_pattern.h"

namespace calibtest {
namespace {

namespace oc = calibration::odom_calibration;

TEST(OdomDrivePattern, SizeFromPlatformAndFootprint) {
    struct Case {
        char const* label;
        float length;
        float width;
        double extent;
        bool fits;
        double forward;
        double lateral;
    };
    Case const cases[] = {
        {"3 x 3 m, extent 0.5", 3.0f, 3.0f, 0.5, true, 0.8, 0.8},
        {"3 x 3 m, extent 1.1: 0.2 left", 3.0f, 3.0f, 1.1, false, 0.2, 0.2},
        {"10 x 10 m: limited to 2", 10.0f, 10.0f, 0.5, true, 2.0, 2.0},
        {"narrow platform", 3.0f, 2.39f, 0.5, false, 0.8, 0.495},
        {"just wide enough", 3.0f, 2.4f, 0.5, true, 0.8, 0.5},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        double raw_a = 0.0;
        double raw_b = 0.0;
        auto const size = oc::OdomPatternSizeFor(c.length, c.width, c.extent, &raw_a, &raw_b);
        ASSERT_EQ(size.has_value(), c.fits);
        if (c.fits) {
            EXPECT_NEAR(size->forward, c.forward, 1e-6);
            EXPECT_NEAR(size->lateral, c.lateral, 1e-6);
        } else {
            EXPECT_NEAR(raw_a, c.forward, 1e-6);
            EXPECT_NEAR(raw_b, c.lateral, 1e-6);
        }
    }
}

TEST(OdomDrivePattern, DifferentialLoopGivesTenTasks) {
    std::vector<oc::OdomPathPose> path;
    oc::LRSemicircles(path, 0.8, 0.8, 1);
    ASSERT_EQ(path.size(), 10u);
    EXPECT_DOUBLE_EQ(path[0].x, 1.6);
    EXPECT_DOUBLE_EQ(path[2].y, 0.8);
    EXPECT_DOUBLE_EQ(path[7].y, -0.8);
    std::vector<oc::OdomPathPose> two;
    oc::LRSemicircles(two, 0.8, 0.8, 2);
    EXPECT_EQ(two.size(), 20u);
    oc::LRSemicircles(two, 0.8, 0.8, 0);
    EXPECT_TRUE(two.empty()) << "the path is replaced";

    // Base at (1, 2, 90 deg): every step starts where the previous one ended.
    oc::OdomPathPose const base(1.0, 2.0, M_PI / 2);
    int const commands[] = {404, 410, 404, 404, 410, 404, 410, 404, 404, 410};
    for (std::size_t i = 0; i < path.size(); ++i) {
        SCOPED_TRACE(i);
        oc::OdomPathPose const cur = i == 0 ? base : algo::absoluteSum(base, path[i - 1]);
        oc::OdomPathPose const tar = algo::absoluteSum(base, path[i]);
        stTask const task = oc::OdomNaviTask(static_cast<int>(i), cur, tar, path[i], false);
        EXPECT_EQ(task.task_id, "OdomCalibrationMove" + std::to_string(i + 1));
        EXPECT_EQ(task.command, commands[i]);
        EXPECT_EQ(task.sub_command, -100);
        EXPECT_TRUE(task.precise_reach);
        EXPECT_DOUBLE_EQ(task.target_pose.x, path[i].x);
        ASSERT_EQ(task.way_points.size(), 1u);
        auto const& point = task.way_points[0];
        EXPECT_EQ(point.point_name, std::to_string(i));
        EXPECT_DOUBLE_EQ(point.pose.theta, path[i].theta);
        EXPECT_DOUBLE_EQ(point.control_limit.max_w, 0.104719755119658);
        bool const curved = i == 2 || i == 3 || i == 7 || i == 8;
        if (curved) {
            // A half loop of radius 0.8 at 6 deg/s allows about 0.084 m/s; its tighter ends less.
            EXPECT_LT(point.control_limit.max_vel, 0.1);
            EXPECT_GE(point.control_limit.max_vel, 0.01);
        } else {
            EXPECT_DOUBLE_EQ(point.control_limit.max_vel, 0.1);
        }
    }
}

TEST(OdomDrivePattern, SingleWheelRoundTripsAreStraightDrives) {
    // Three loops: out to (2a, 0, 0) and back to the start each time, the heading kept; every step is a
    // straight drive of 2a (a target is a pose of the start frame, so repeating (2a, 0, 0) alone would
    // drive once and then stand).
    std::vector<oc::OdomPathPose> path;
    oc::RoundTrip(path, 1.5, 9.0, 3);
    ASSERT_EQ(path.size(), 6u);
    oc::OdomPathPose const base(0.0, 0.0, 0.0);
    for (std::size_t i = 0; i < path.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(path[i].x, i % 2 == 0 ? 3.0 : 0.0);
        EXPECT_DOUBLE_EQ(path[i].y, 0.0);
        EXPECT_DOUBLE_EQ(path[i].theta, 0.0);
        oc::OdomPathPose const cur = i == 0 ? base : path[i - 1];
        EXPECT_DOUBLE_EQ(std::hypot(path[i].x - cur.x, path[i].y - cur.y), 3.0);
        stTask const task = oc::OdomNaviTask(static_cast<int>(i), cur, path[i], path[i], true);
        EXPECT_EQ(task.command, 409);
        EXPECT_EQ(task.task_id, "OdomCalibrationMove" + std::to_string(i + 1));
        EXPECT_DOUBLE_EQ(task.target_pose.x, path[i].x);
    }
    // A step of no length is also sent as a straight drive on a single steering wheel.
    EXPECT_EQ(oc::OdomNaviTask(0, base, base, base, true).command, 409);
    oc::RoundTrip(path, 1.5, 9.0, 0);
    EXPECT_TRUE(path.empty()) << "the path is replaced";
}

TEST(OdomDrivePattern, WhichResultsCountAndTheCancelTask) {
    struct Case {
        char const* label;
        int command;
        char const* id;
        bool counts;
    };
    Case const cases[] = {
        {"404 of move 3", 404, "OdomCalibrationMove3", true}, {"409", 409, "OdomCalibrationMove1", true},
        {"410", 410, "OdomCalibrationMove10", true},          {"command 403", 403, "OdomCalibrationMove3", false},
        {"another task id", 404, "dispatch-17", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(oc::OdomNaviResultCounts(c.command, c.id), c.counts);
    }
    stTask const cancel = oc::OdomNaviCancelTask(10);
    EXPECT_EQ(cancel.command, 99);
    EXPECT_EQ(cancel.sub_command, -100);
    EXPECT_EQ(cancel.task_id, "OdomCalibrationMove10");
}

}  // namespace
}  // namespace calibtest
