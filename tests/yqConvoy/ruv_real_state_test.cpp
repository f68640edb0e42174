// The dispatch controller's real state: conversions of pose, speeds, acceleration and battery, the
// newest queued task, the map name, the device state (forklift queue, "dev_state" text in the data
// pool) and the vehicle payloads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "convoy_test_env.h"
#include "ruv_controller_env.h"
#include "yqConvoy/Config.h"

namespace {

using ruvcontrollertest::Bench;

// Speeds default to 0, so a row about the pose alone also expects 0 for both reported speeds.
algo::RobotState realPose(double x, double y, double theta, double vx = 0.0, double w = 0.0) {
    algo::RobotState state;
    state.x = x;
    state.y = y;
    state.theta = theta;
    state.vx = vx;
    state.w = w;
    state.timestamp = 1;
    return state;
}

TEST(RuvRealState, PoseSpeedsAccelerationAndBattery) {
    // Expected values are whole thousandths: position and speeds times 1000, and the heading in
    // thousandths of a degree.
    struct PoseRow {
        char const* label;
        algo::RobotState pose;
        std::array<std::int32_t, 3> pos;
        std::int32_t speed;
        std::int32_t angular;
    };
    // Fractions are cut toward zero, not rounded: 1.2345 gives 1234, -0.1239 gives -123, and
    // heading 0.5 is 28647.88 thousandths of a degree, reported as 28647. Both headings next to
    // -pi come out at the positive end. Converting NaN or 1e30 straight to an integer would be
    // undefined in C++, so such values must become 0 first.
    std::vector<PoseRow> const rows = {
        {"heading exactly -pi", realPose(0, 0, -3.1415926535897403), {0, 0, 179999}, 0, 0},
        {"heading computing -180000", realPose(0, 0, -3.14159265359), {0, 0, 180000}, 0, 0},
        {"heading 0.5", realPose(1.2345, -2.0, 0.5), {1234, -2000, 28647}, 0, 0},
        {"x -0.0015 truncates toward zero", realPose(-0.0015, 0.0019, 0.0), {-1, 1, 0}, 0, 0},
        {"speeds", realPose(0, 0, 0, 0.4567, -0.1239), {0, 0, 0}, 456, -123},
        {"not a number is 0", realPose(std::nan(""), 1e30, 0.0), {0, 0, 0}, 0, 0},
    };
    for (PoseRow const& row : rows) {
        SCOPED_TRACE(row.label);
        Bench bench;
        bench.controller->update_robot_state(row.pose);
        RUV::RealInfo const info = bench.controller->getRealState();
        EXPECT_EQ(info.real_pos, row.pos);
        EXPECT_EQ(info.speed, row.speed);
        EXPECT_EQ(info.angular_speed, row.angular);
        EXPECT_EQ(info.fixed_byte_1, 200);
        EXPECT_EQ(info.fixed_byte_2, 100);
    }
    {
        SCOPED_TRACE("no pose yet");
        Bench bench;
        // A report asked for before the first pose must still be valid, with zeros for the
        // position.
        RUV::RealInfo const info = bench.controller->getRealState();
        EXPECT_EQ(info.real_pos, (std::array<std::int32_t, 3>{0, 0, 0}));
    }
    struct AccRow {
        double acc;
        std::int32_t up;
        std::int32_t down;
    };
    // The sign picks the field: -0.2 is reported as a deceleration of 200 and 0.3 as an
    // acceleration of 300. The other field stays 0, and neither is ever expected to be negative.
    for (AccRow const& row : std::vector<AccRow>{{-0.2, 0, 200}, {0.3, 300, 0}, {0.0, 0, 0}}) {
        SCOPED_TRACE(row.acc);
        Bench bench;
        bench.controller->updateLineAcc(row.acc);
        RUV::RealInfo const info = bench.controller->getRealState();
        EXPECT_EQ(info.acc, row.up);
        EXPECT_EQ(info.dec, row.down);
    }
    Bench bench;
    // The current loses its sign, is divided by 100 and cut, so -250.0 is 2.5 and is reported as
    // 2. The percentage is only cut, from 56.9 to 56.
    bench.controller->update_battery_current(-250.0);
    bench.controller->update_battery_percent(56.9);
    RUV::RealInfo const info = bench.controller->getRealState();
    EXPECT_EQ(info.battery_current, 2);
    EXPECT_EQ(info.battery_level, 56);
}

TEST(RuvRealState, TheNewestQueuedTaskAndTheMapName) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    // With an empty queue the two task numbers are the largest 16 bit and 8 bit values, so a
    // report without a task differs from one whose numbers are 0.
    RUV::RealInfo none = c.getRealState();
    EXPECT_EQ(none.task.task_id, 65535);
    EXPECT_EQ(none.task.sub_task_id, 255);
    for (char const* id : {"older", "newest"}) {
        RUV::RcsTaskInfo task;
        task.id = id;
        // The task goes straight into the queue, past the ring and the admission table, so no
        // localization or device state has to be prepared.
        c.taskQueue().admit(task);
    }
    EXPECT_EQ(c.getRealState().task.id, "newest") << "the newest, not the first";

    struct MapRow {
        char const* path;
        char const* expected;
    };
    // The name is what follows the last slash. A path ending in a slash gives an empty name and
    // not the floor area; the area "CD" is used only when the path has no slash at all or is
    // empty.
    for (MapRow const& row :
         std::vector<MapRow>{{"/home/maps/AB", "AB"}, {"/home/maps/", ""}, {"plain", "CD"}, {"", "CD"}}) {
        SCOPED_TRACE(row.path);
        convoy::RUVController::Settings settings;
        std::string const path = row.path;
        // The lambda holds its own copy of the path, so the controller can call it at any time
        // without depending on the row.
        settings.mapPath = [path] { return path; };
        Bench mapBench;
        // The map path is part of the settings given at construction, so the bench's own
        // controller is replaced by one built with them.
        mapBench.controller = std::make_unique<convoy::RUVController>(settings);
        mapBench.controller->setFloorCodeArea("CD");
        EXPECT_EQ(mapBench.controller->getRealState().qr_type, row.expected);
    }
}

TEST(RuvRealState, DeviceStateTextInTheDataPool) {
    struct TextRow {
        char const* label;
        std::optional<eDevState> state;
        int turn;  // -1: none received
        bool stop;
        std::string text;
    };
    // The turn text normally wins over the device state, even over an emergency stop, but self
    // adjusting keeps its own text. A stop task adds its word after a slash. With turn 0 the text
    // is plain moving.
    std::vector<TextRow> const rows = {
        {"nothing yet", std::nullopt, -1, false, "空闲"},
        {"turn right over an emergency stop", DevEmergencyStop, 2, false, "右转"},
        {"self adjusting keeps its text", DevSelfAdjusting, 2, false, "自主调整"},
        {"finished with a stop task", DevTaskFinished, -1, true, "任务完成/停车"},
        {"moving with no device state", std::nullopt, 0, false, "移动中"},
        {"turn left", DevWorking, 1, false, "左转"},
        {"shelf adjusting", DevWorking, 3, false, "货架调整"},
    };
    for (TextRow const& row : rows) {
        SCOPED_TRACE(row.label);
        Bench bench;
        convoy::RUVController& c = *bench.controller;
        // A row without a state or a turn skips the call altogether, so it tests a controller that
        // has received nothing, which is not the same as receiving 0.
        if (row.state) c.update_dev_state(*row.state);
        if (row.turn >= 0) c.updateTurnInfo(row.turn);
        c.setStopTask(row.stop);
        RUV::RealInfo const info = c.getRealState();
        EXPECT_EQ(ruvcontrollertest::dataPoolValue("dev_state"), row.text);
        // The number in the report stays the raw device state, or 0 if none came. Turn and stop
        // change the text alone.
        EXPECT_EQ(info.dev_state, row.state ? static_cast<int>(*row.state) : 0);
    }
}

// States that arrive between two reports are queued for this vehicle kind, so a short one is not
// lost behind the next.
TEST(RuvRealState, TheForkliftReportsOneQueuedStatePerReport) {
    Bench bench(convoy::Config::kStackerForklift);
    convoy::RUVController& c = *bench.controller;
    c.update_dev_state(DevWorking);
    c.update_dev_state(DevCharging);
    ASSERT_EQ(c.devStateQueue().size(), 2u);
    // Each report takes one state off the queue, so getRealState changes the controller. An extra
    // call here, even just to look, would shift the values expected on the following lines.
    EXPECT_EQ(c.getRealState().dev_state, DevWorking);
    EXPECT_EQ(c.getRealState().dev_state, DevCharging);
    EXPECT_EQ(c.getRealState().dev_state, DevCharging) << "then the device state itself";
    EXPECT_TRUE(c.devStateQueue().empty());
}

TEST(RuvRealState, PayloadOfEachVehicleKind) {
    {
        SCOPED_TRACE("kind 0: none");
        Bench bench(0);
        bench.controller->update_lift_status(100);
        RUV::RealInfo const info = bench.controller->getRealState();
        // Vehicle kind 0 ignores the lift: height 100 is stored, yet neither the lift state nor
        // the fork height shows up in the report.
        EXPECT_EQ(info.payload_kind, 0);
        EXPECT_EQ(info.lift_state, 0);
        EXPECT_EQ(info.fork_height, 0);
    }
    {
        SCOPED_TRACE("kind 1: the robot's position and the lift state");
        Bench bench(convoy::Config::kLiftingVehicle);
        convoy::RUVController& c = *bench.controller;
        // Lift state 0 means that no height has come in yet. After that the report carries the
        // kind of the height: 1 at 100 and 4 at 40, which lies between the ends.
        EXPECT_EQ(c.getRealState().lift_state, 0) << "no lift status yet";
        c.update_robot_state(realPose(1.5, -0.25, 0.0));
        c.update_lift_status(100);
        RUV::RealInfo const info = c.getRealState();
        // Without a finished shelf detection the payload has kind 4 and gives the robot's own
        // position as the shelf position. The block below reaches kind 3.
        EXPECT_EQ(info.payload_kind, 4);
        EXPECT_EQ(info.shelf_x, 1500);
        EXPECT_EQ(info.shelf_y, -250);
        EXPECT_EQ(info.lift_state, 1);
        c.update_lift_status(40);
        EXPECT_EQ(c.getRealState().lift_state, 4);
    }
    for (std::string const id : {"S-9", "NoShelfInfo"}) {
        SCOPED_TRACE("kind 1 after a finished detection: " + id);
        Bench bench(convoy::Config::kLiftingVehicle);
        convoy::RUVController& c = *bench.controller;
        // The detection task goes through the ring and process(), so the robot has to be located
        // or the admission would refuse it.
        c.update_location_flag(common::LOCATED);
        c.update_robot_state(realPose(1.0, 2.0, 0.0));
        RUV::RcsTaskInfo detect;
        detect.id = "detect";
        detect.type = RUV::TaskType::DetecteShelf;
        ASSERT_TRUE(bench.node.push(detect));
        c.process();
        QRDetectorResult seen;
        seen.pose.x = 0.5;
        seen.pose.y = 0.25;
        seen.qr_info = id;
        c.updateShelfInfo(seen);
        // The detected shelf is stored already, but the report uses it only once the detection
        // task counts as finished, which setStatus with 1 brings about below.
        EXPECT_EQ(c.getRealState().payload_kind, 4) << "not finished yet";
        c.taskQueue().setStatus("detect", 1);
        convoytest::resetConvoyLog();
        RUV::RealInfo const info = c.getRealState();
        EXPECT_EQ(info.payload_kind, 3);
        // The offset seen is taken from the robot's position: at heading 0, 1.0 - 0.5 gives 500
        // and 2.0 - 0.25 gives 1750.
        EXPECT_EQ(info.shelf_x, 500);
        EXPECT_EQ(info.shelf_y, 1750);
        EXPECT_EQ(info.shelf_angle, 0);
        // "NoShelfInfo" is a marker and not an id. The pose is still reported with payload kind 3,
        // but the id stays empty and the success line is not logged.
        bool const real = id != "NoShelfInfo";
        // The id sits in a fixed buffer, so its length is measured with a limit of 32 in case no
        // terminating zero is found.
        EXPECT_EQ(std::string(info.shelf_id.data(), strnlen(info.shelf_id.data(), 32)), real ? id : "");
        EXPECT_EQ(convoytest::countMessage("货架探测成功 货架位姿：0.5 0.25 0 货架ID:S-9"), real ? 1 : 0);
    }
    {
        SCOPED_TRACE("kind 2: rollers");
        Bench bench(convoy::Config::kRollerVehicle);
        convoy::RUVController& c = *bench.controller;
        c.setRollerMaterial({1, 0, 2, 3});
        // Only the low byte goes into the report: 0x105 becomes 5.
        c.updateRollerJointState(0x105);
        RUV::RealInfo const info = c.getRealState();
        EXPECT_EQ(info.payload_kind, 1);
        EXPECT_EQ(info.roller_material, (std::array<std::uint8_t, 4>{1, 0, 2, 3}));
        EXPECT_EQ(info.joint_status, 5);
        EXPECT_EQ(convoytest::countMessage("report roller info:3"), 1);
    }
    {
        SCOPED_TRACE("kind 3: forklift");
        Bench bench(convoy::Config::kStackerForklift);
        convoy::RUVController& c = *bench.controller;
        RUV::RealInfo empty = c.getRealState();
        EXPECT_EQ(empty.payload_kind, 7);
        EXPECT_EQ(empty.load_state, 0);
        EXPECT_EQ(empty.fork_height, 0);
        c.update_lift_status(730);
        c.setMaterialQuery(4711);
        // The weight is cut to its low 16 bits, so 0x12345 is reported as 0x2345.
        c.updateCargoWeight(0x12345);
        RUV::RealInfo const info = c.getRealState();
        EXPECT_EQ(info.fork_height, 730);
        // The load state follows from the material number set above, and the same number is
        // reported as decimal text. The height passes through unscaled.
        EXPECT_EQ(info.load_state, 1);
        EXPECT_EQ(info.load_weight, 0x2345);
        EXPECT_STREQ(info.material_id.data(), "4711");
    }
}

}  // namespace

namespace {

algo::RobotState liftPlate(double theta) {
    algo::RobotState state;
    state.theta = theta;
    state.timestamp = 7;
    return state;
}

// The shelf pose is worked out in updateLiftOdometry, so setting height, robot pose or angle
// changes nothing until the next odometry message.
TEST(RuvLiftOdometry, ShelfPoseWhileRaisedFrozenWhileDownEmptyOtherwise) {
    double const pi = 3.14159265358979323846;
    {
        SCOPED_TRACE("no load: the empty default whatever the lift");
        Bench bench(convoy::Config::kLiftingVehicle);
        convoy::RUVController& c = *bench.controller;
        // Without a load even height 100 leaves the default pose, so the plate's heading of 0.25
        // must not appear at any of the three heights.
        for (int lift : {100, 0, 40}) {
            c.update_lift_status(lift);
            c.updateLiftOdometry(liftPlate(0.25));
            ASSERT_TRUE(c.liftShelf());
            EXPECT_EQ(c.liftShelf()->map_theta_mdeg, 0);
            EXPECT_EQ(c.liftShelf()->map_x_mm, 0);
        }
    }
    {
        SCOPED_TRACE("no lift status yet");
        Bench bench(convoy::Config::kLiftingVehicle);
        bench.controller->setMaterialQuery(3);
        // There is no shelf at all before the first odometry message. Afterwards there is one,
        // with zeros as long as the lift height is unknown, even though a load is recorded.
        EXPECT_FALSE(bench.controller->liftShelf());
        bench.controller->updateLiftOdometry(liftPlate(0.25));
        ASSERT_TRUE(bench.controller->liftShelf());
        EXPECT_EQ(bench.controller->liftShelf()->map_theta_mdeg, 0);
    }
    Bench bench(convoy::Config::kLiftingVehicle);
    convoy::RUVController& c = *bench.controller;
    c.setMaterialQuery(3);
    c.update_lift_status(100);
    c.update_robot_state(realPose(1.2345, -2.0, 0.5));
    c.updateShelfAngle(0.25);
    // This call comes last because it combines what was stored before it: the load, the raised
    // lift, the robot pose and the shelf angle.
    c.updateLiftOdometry(liftPlate(0.25));
    std::optional<convoy::RUVController::shelfInfo> shelf = c.liftShelf();
    ASSERT_TRUE(shelf);
    EXPECT_NEAR(shelf->shelf_pose_map[0], 1.2345, 1e-12);
    EXPECT_NEAR(shelf->shelf_pose_map[1], -2.0, 1e-12);
    // The shelf heading is the sum of three angles: robot 0.5, shelf angle 0.25 and plate 0.25
    // make 1.0. In thousandths of a degree that is 57295.78, cut to 57295.
    EXPECT_NEAR(shelf->shelf_pose_map[2], 1.0, 1e-12);
    EXPECT_EQ(shelf->map_x_mm, 1234);
    EXPECT_EQ(shelf->map_y_mm, -2000);
    EXPECT_EQ(shelf->map_theta_mdeg, 57295);
    EXPECT_EQ(c.getRealState().shelf_angle, 57295) << "the lifting robot's report";
    // Lowered with the load: frozen however robot and plate move.
    c.update_lift_status(0);
    c.update_robot_state(realPose(5.0, 5.0, 2.0));
    c.updateLiftOdometry(liftPlate(1.0));
    EXPECT_EQ(c.liftShelf()->map_x_mm, 1234);
    EXPECT_EQ(c.liftShelf()->map_theta_mdeg, 57295);
    // Raised again with a heading of three quarter turns: -pi/2 truncates to -89999.
    c.update_lift_status(100);
    c.update_robot_state(realPose(0.0, 0.0, 0.0));
    c.updateShelfAngle(0.0);
    c.updateLiftOdometry(liftPlate(1.5 * pi));
    EXPECT_EQ(c.liftShelf()->map_theta_mdeg, -89999);
    // Between the ends: emptied.
    c.update_lift_status(40);
    c.updateLiftOdometry(liftPlate(0.0));
    EXPECT_EQ(c.liftShelf()->map_theta_mdeg, 0);
    EXPECT_EQ(c.liftShelf()->shelf_pose_map[0], 0.0);
}

TEST(RuvLiftOdometry, TaskResultsAndFinishedTypes) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    // Result 0 is only logged and leaves the pending exception down. Result 1 raises it, and from
    // then on the intake refuses a move until it is cleared.
    c.updateRuvTaskResult(0);
    EXPECT_TRUE(ruvcontrollertest::logged("未处理任务结果:0"));
    EXPECT_FALSE(c.pendingException());
    c.updateRuvTaskResult(1);
    EXPECT_TRUE(c.pendingException());
    EXPECT_TRUE(ruvcontrollertest::logged("对接任务执行失败，等待急停恢复"));
    // The list is compared as a whole, so it also proves that result 0 made no exception call.
    EXPECT_EQ(ruvcontrollertest::exceptionCalls(), (std::vector<std::string>{"4 5"}));

    // A type without a name is logged as its number, a known one by its name.
    c.updateTaskFinishState(99);
    EXPECT_TRUE(ruvcontrollertest::logged("type:99"));
    c.updateTaskFinishState(RUV::TaskType::ClearTask);
    EXPECT_TRUE(ruvcontrollertest::logged("type:ClearTask"));
    EXPECT_TRUE(ruvcontrollertest::logged("清任务完成"));
    // A map switch finish with none given: logged, the node is not told.
    c.updateTaskFinishState(RUV::TaskType::SwitchMap);
    EXPECT_TRUE(ruvcontrollertest::logged("type:SwitchMap"));
    EXPECT_TRUE(bench.node.linesStartingWith("switchMap").empty());
    EXPECT_EQ(convoytest::countMessage("no map switch awaits its finish: not reported", common::warn), 1);
}

TEST(RuvLiftOdometry, AMapSwitchGivenIsReportedOnceWhenFinished) {
    Bench bench;
    convoy::RUVController& c = *bench.controller;
    c.setPendingException(false);
    c.update_location_flag(common::LOCATED);
    RUV::RcsTaskInfo task;
    task.id = "switch";
    task.type = RUV::TaskType::SwitchMap;
    ASSERT_TRUE(bench.node.push(task));
    c.process();
    // Awaiting the finish starts when process() handles the task, not when it is pushed. The first
    // finish uses it up, so the second one finds nothing to report.
    ASSERT_TRUE(c.mapSwitchAwaited());
    c.updateTaskFinishState(RUV::TaskType::SwitchMap);
    EXPECT_EQ(bench.node.linesStartingWith("switchMap").size(), 1u);
    c.updateTaskFinishState(RUV::TaskType::SwitchMap);
    EXPECT_EQ(bench.node.linesStartingWith("switchMap").size(), 1u) << "a second finish is not reported again";
}

}  // namespace

namespace {

TEST(RuvLiftOdometry, NotANumberAndHugeValuesAreZeroNotUndefined) {
    Bench bench(convoy::Config::kLiftingVehicle);
    convoy::RUVController& c = *bench.controller;
    c.setMaterialQuery(3);
    c.update_lift_status(100);
    // Each input is bad in its own way: too large for an integer, not a number, and infinite. A
    // sum with NaN is NaN, so the shelf heading has to be checked after the angles are added,
    // before it is converted.
    c.update_robot_state(realPose(1e300, std::nan(""), 0.0));
    c.updateShelfAngle(std::numeric_limits<double>::infinity());
    c.updateLiftOdometry(liftPlate(std::nan("")));
    ASSERT_TRUE(c.liftShelf());
    EXPECT_EQ(c.liftShelf()->map_x_mm, 0);
    EXPECT_EQ(c.liftShelf()->map_y_mm, 0);
    EXPECT_EQ(c.liftShelf()->map_theta_mdeg, 0);
    QRDetectorResult seen;
    seen.pose.x = std::nan("");
    seen.pose.theta = 1e300;
    c.updateShelfInfo(seen);
    ASSERT_TRUE(c.detectedShelf());
    EXPECT_EQ(c.detectedShelf()->qr_x_mm, 0);
    // The report converts the stored pose again for its own fields, so it is checked as well as
    // the shelf.
    RUV::RealInfo const info = c.getRealState();
    EXPECT_EQ(info.real_pos, (std::array<std::int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(info.shelf_angle, 0);
}

}  // namespace
