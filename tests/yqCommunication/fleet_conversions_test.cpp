// The task, status and sensor conversions against messages built and read with the plain
// protocol-buffer classes.

#include <gtest/gtest.h>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "proto/robotdata.pb.h"
#include "yqCommon/ImagePackage.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stRobotBase.h"
#include "yqCommon/stSwitchMapExtends.h"
#include "yqCommon/stTask.h"
#include "yqCommon/stTaskResult.h"
#include "yqCommon/time_utils.h"
#include "yqCommunication/PbfTransform.h"
#include "yqCommunication/RCSRecords.h"

namespace {

// Builds one way point whose numbers all differ, so a conversion that swaps two fields fails a
// check. The y value is the negated x: wayPoint("c", 3) lies at (3, -3) with theta 0.5. Members
// not set here keep the struct's defaults.
stRobotPath wayPoint(std::string name, double x) {
    stRobotPath p;
    p.point_name = std::move(name);
    p.pose.x = x;
    p.pose.y = -x;
    p.pose.theta = 0.5;
    p.reach_thres.reach_dist = 0.05;
    p.reach_thres.reach_angle = 0.1;
    p.path_property.safe_dist = 0.3;
    p.path_property.avoid_obstacle = false;
    p.control_limit.max_vel = 1.2;
    p.path_property.path_width = 2.0;
    p.path_property.min_turn_radius = 0.7;
    return p;
}

// One message is read into a task and that task is written to a fresh message, which shows where
// the two directions differ: the shelf text is dropped on reading, the task id on writing. The
// remaining checked members arrive unchanged.
TEST(FleetConversions, TaskCommandsGoBothWays) {
    comm_protocol::RobotTask msg;
    msg.set_command(400);
    msg.set_sub_command(2);
    msg.set_robot_task_id("t1");
    msg.set_robot_id("R7");
    msg.set_params("p");
    msg.set_need_response(false);
    msg.set_precise_reach(true);
    msg.set_shelf_info("shelf");
    msg.mutable_target_pose()->mutable_pose()->set_x(3.0);
    stTask task;
    comm::transformFromPbf(msg, &task);
    EXPECT_EQ(task.command, 400);
    EXPECT_EQ(task.sub_command, 2);
    EXPECT_EQ(task.task_id, "t1");
    EXPECT_EQ(task.robot_id, "R7");
    EXPECT_EQ(task.params, "p");
    EXPECT_FALSE(task.need_response);
    EXPECT_TRUE(task.precise_reach);
    EXPECT_EQ(task.shelf_info, "");
    EXPECT_EQ(task.target_pose.x, 3.0);
    // The message carried no initial pose, so it reads as zeros. The writer below still creates
    // the init_pose sub-message for those zeros, so a receiver cannot use its presence to tell
    // whether a start pose was given.
    EXPECT_EQ(task.initial_pose.x, 0.0);

    comm_protocol::RobotTask back;
    comm::transform2Pbf(&back, task);
    EXPECT_EQ(back.command(), 400);
    EXPECT_EQ(back.sub_command(), 2);
    EXPECT_EQ(back.robot_task_id(), "");  // the task id is not sent back
    EXPECT_FALSE(back.need_response());
    // The task's shelf text is already empty at this point, so this holds whether or not the
    // writer copies the member.
    EXPECT_EQ(back.shelf_info(), "");
    EXPECT_EQ(back.robot_id(), "R7");
    EXPECT_TRUE(back.has_init_pose());
    EXPECT_EQ(back.target_pose().pose().x(), 3.0);
}

// The message's command field is wider than the task's. Going out, -1 must stay -1 and not become
// 4294967295; coming in, 4294967303 (2^32 + 7) becomes 7. An untouched task has sub-command -100,
// which goes out as it is, but a message without a sub-command overwrites that default with 0, so
// the two directions have different values for an unset sub-command.
TEST(FleetConversions, NegativeCommandsAreSignExtendedAndAbsentSubCommandIsZero) {
    stTask task;
    task.command = -1;
    comm_protocol::RobotTask msg;
    comm::transform2Pbf(&msg, task);
    EXPECT_EQ(msg.command(), -1);
    EXPECT_EQ(msg.sub_command(), -100);

    comm_protocol::RobotTask only;
    only.set_command((int64_t{1} << 32) + 7);  // the low 32 bits are kept
    stTask fresh;
    comm::transformFromPbf(only, &fresh);
    EXPECT_EQ(fresh.command, 7);
    EXPECT_EQ(fresh.sub_command, 0);
}

TEST(FleetConversions, WayPointsKeepOrderAndReplaceTheTaskList) {
    stTask task;
    task.way_points = {wayPoint("a", 1), wayPoint("b", 2), wayPoint("c", 3)};
    comm_protocol::RobotTask msg;
    comm::transform2Pbf(&msg, task);
    ASSERT_EQ(msg.way_points_size(), 3);
    EXPECT_EQ(msg.way_points(1).point_name(), "b");
    EXPECT_EQ(msg.way_points(2).coordinate().pose().x(), 3.0);
    auto const& info = msg.way_points(0).path_info();
    EXPECT_EQ(info.reach_dist(), 0.05);
    EXPECT_EQ(info.reach_angle(), 0.1);
    EXPECT_EQ(info.safe_dist(), 0.3);
    EXPECT_FALSE(info.avoid_obstacle());
    EXPECT_EQ(info.max_vel(), 1.2);
    EXPECT_EQ(info.path_width(), 2.0);
    EXPECT_EQ(info.min_turn_radius(), 0.7);
    // The helper sets neither a sensor nor a nearest point: the number goes out as 0, while the
    // sub-message is left out altogether.
    EXPECT_EQ(info.sensor(), 0);
    EXPECT_FALSE(msg.way_points(0).has_min_dist_point());

    stTask five;
    // The target starts with more entries than the message has. Five old entries must shrink to
    // the three received ones; a reader that appended would end with eight, and one that overwrote
    // by index would leave two old points at the tail of the route.
    for (int i = 0; i < 5; ++i) five.way_points.push_back(wayPoint("old", 9));
    comm::transformFromPbf(msg, &five);
    ASSERT_EQ(five.way_points.size(), 3u);
    EXPECT_EQ(five.way_points[2].point_name, "c");
    EXPECT_EQ(five.way_points[2].pose.y, -3.0);
    EXPECT_EQ(five.way_points[0].control_limit.max_vel, 1.2);
    EXPECT_EQ(five.way_points[0].path_property.min_turn_radius, 0.7);
}

// Protocol buffers return a default instance for an absent sub-message, so the reader gets zeros
// and no error. Code that uses the way point therefore sees a reach distance, path width and speed
// limit of 0 as ordinary values, with nothing to mark them as not sent.
TEST(FleetConversions, WayPointWithoutCoordinateOrPathInfoReadsZeros) {
    comm_protocol::RobotTask msg;
    msg.add_way_points()->set_point_name("bare");
    stTask task;
    comm::transformFromPbf(msg, &task);
    ASSERT_EQ(task.way_points.size(), 1u);
    stRobotPath const& p = task.way_points[0];
    EXPECT_EQ(p.pose.x, 0.0);
    EXPECT_EQ(p.pose.theta, 0.0);
    EXPECT_EQ(p.reach_thres.reach_dist, 0.0);
    EXPECT_EQ(p.path_property.path_width, 0.0);
    EXPECT_EQ(p.path_property.min_turn_radius, 0.0);
    EXPECT_FALSE(p.path_property.avoid_obstacle);
    EXPECT_EQ(p.control_limit.max_vel, 0.0);
}

// Reading a relocation fills in a whole task: command 1, no sub-command, a response wanted, an
// empty task id, and an extension holding the pose. The three noise values go unchanged into
// cov[0] to cov[2], in the order x, y, theta; they are not squared on the way, so 0.05 stays 0.05.
TEST(FleetConversions, RelocationCarriesOneMarkedCandidateAndItsRobot) {
    comm_protocol::Relocate msg;
    auto* pose = msg.mutable_reloc_pose();
    pose->set_x(1);
    pose->set_y(2);
    pose->set_theta(0.5);
    pose->set_noise_x(0.1);
    pose->set_noise_y(0.1);
    pose->set_noise_theta(0.05);
    msg.set_robot_id("R9");
    stTask task;
    task.extends = std::make_shared<stSwitchMapExtends>();  // replaced
    comm::transformFromPbf(msg, &task);
    EXPECT_EQ(task.command, 1);
    EXPECT_EQ(task.sub_command, stTask::kNoCommand);
    EXPECT_TRUE(task.need_response);
    EXPECT_EQ(task.task_id, "");
    EXPECT_EQ(task.robot_id, "R9");
    // The lookup returns null when the task's extension is not a relocation, so it must be checked
    // before the candidates are read.
    auto const ext = stRelocateExtends::of(task);
    ASSERT_NE(ext, nullptr);
    ASSERT_EQ(ext->candidates.size(), 1u);
    algo::RobotPoseWithCov const& c = ext->candidates[0];
    EXPECT_EQ(c.x, 1);
    EXPECT_EQ(c.y, 2);
    EXPECT_EQ(c.theta, 0.5);
    EXPECT_EQ(c.cov[0], 0.1);
    EXPECT_EQ(c.cov[1], 0.1);
    EXPECT_EQ(c.cov[2], 0.05);
    EXPECT_EQ(ext->text, "");
    EXPECT_EQ(ext->change_loc_type, -1);
    EXPECT_EQ(ext->reserve, 0u);

    comm_protocol::Relocate back;
    comm::transform2Pbf(&back, task);
    EXPECT_EQ(back.reloc_pose().noise_theta(), 0.05);
    EXPECT_EQ(back.reloc_pose().x(), 1);
    // The writer fills in the pose alone: the task still holds R9, yet the new message has no
    // robot id. A sender that needs the id has to set it separately.
    EXPECT_EQ(back.robot_id(), "");
}

// The extension decides whether a pose is written, not the command, which is 1 in each case. When
// the extension does not fit, the writer must return before touching the message, and an empty
// candidate list must not be indexed.
TEST(FleetConversions, TaskWithoutRelocationExtensionLeavesTheRelocateMessageAlone) {
    struct Case {
        std::string label;
        std::shared_ptr<stExtendInfo> ext;
    };
    auto empty = std::make_shared<stRelocateExtends>();
    auto unmarked = std::make_shared<stRelocateExtends>();
    unmarked->candidates.resize(1);
    unmarked->candidates[0].x = 4;
    // This extension has the right type and a candidate with x = 4, so the cleared descriptor is
    // the one thing left that can stop the pose from being written.
    unmarked->descriptor.clear();
    auto other = std::make_shared<stSwitchMapExtends>();
    other->map_id = "m1";
    std::vector<Case> const cases = {
        {"no extension", nullptr},
        {"no candidates", empty},
        {"extension without the relocation mark", unmarked},
        {"map-switch extension", other},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        stTask task;
        task.command = 1;
        task.extends = c.ext;
        comm_protocol::Relocate msg;
        // A value set beforehand tells a message left alone from one that was cleared or
        // rewritten.
        msg.set_robot_id("keep");
        comm::transform2Pbf(&msg, task);
        EXPECT_FALSE(msg.has_reloc_pose());
        EXPECT_EQ(msg.robot_id(), "keep");
    }
}

TEST(FleetConversions, MapSwitchIsCommandFourteenWithAMarkedExtension) {
    comm_protocol::SwitchMap msg;
    msg.set_map_id("m2");
    msg.set_robot_id("R7");
    stTask task;
    comm::transformFromPbf(msg, &task);
    EXPECT_EQ(task.command, 14);
    EXPECT_EQ(task.robot_id, "R7");
    EXPECT_TRUE(task.need_response);
    auto const ext = stSwitchMapExtends::of(task);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->map_id, "m2");
    EXPECT_EQ(ext->aux_text, "");
    EXPECT_EQ(ext->aux_value, 0.0);
    EXPECT_EQ(ext->reloc_pose.x, 0.0);
    // The same task asked for a relocation gives null, so the two kinds of extension cannot be
    // taken for each other although they share one pointer in the task.
    EXPECT_EQ(stRelocateExtends::of(task), nullptr);
}

TEST(FleetConversions, TaskResultBothWays) {
    // The initializers are positional: task id, robot id, command, result. The negative command
    // has to survive the message's field in both directions.
    stTaskResult r{"abc", "R7", -1, 3};
    comm_protocol::RobotTaskResult msg;
    comm::transform2Pbf(&msg, r);
    EXPECT_EQ(msg.task_id(), "abc");
    EXPECT_EQ(msg.robot_id(), "R7");
    EXPECT_EQ(msg.command(), -1);
    EXPECT_EQ(msg.result(), 3);
    stTaskResult back;
    comm::transformFromPbf(msg, &back);
    EXPECT_EQ(back.command, -1);
    EXPECT_EQ(back.task_id, "abc");
}

// The pool is a std::map, so its keys come out sorted whatever the insertion order: b then a gives
// a then b. Numbers are texts too, "50" and not 50, and an empty pool gives {} rather than an
// empty string. The display link test searches this text for "UI-98":"0", so a blank after the
// colon would break that search.
TEST(FleetConversions, StatusDataPoolIsCompactSortedJsonOfTexts) {
    struct Case {
        std::string label;
        std::map<std::string, std::string> pool;
        std::string text;
    };
    std::vector<Case> const cases = {
        {"empty pool", {}, "{}"},
        {"sorted keys, values as strings", {{"b", "50"}, {"a", "1"}}, R"({"a":"1","b":"50"})"},
        {"escaped quote", {{"k", "say \"hi\""}}, R"({"k":"say \"hi\""})"},
        {"text with blanks kept", {{"k", "a b"}}, R"({"k":"a b"})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        stRobotBase base;
        base.data_pool = c.pool;
        comm_protocol::RobotBase msg;
        comm::transform2Pbf(&msg, base);
        EXPECT_EQ(msg.data_pool(), c.text);
    }
}

TEST(FleetConversions, ZeroStatusStillCarriesTheFourSubMessages) {
    stRobotBase base;
    comm_protocol::RobotBase msg;
    comm::transform2Pbf(&msg, base);
    // Going through bytes shows what a receiver gets. A sub-message is on the wire when it has
    // been set, even if all its fields hold default values, so the writer has to create all four
    // whatever they contain. An untouched status reports a battery charge and status of -1, not 0.
    std::string const bytes = msg.SerializeAsString();
    comm_protocol::RobotBase wire;
    ASSERT_TRUE(wire.ParseFromString(bytes));
    EXPECT_TRUE(wire.has_battery_info());
    EXPECT_TRUE(wire.has_device_info());
    EXPECT_TRUE(wire.has_move_info());
    ASSERT_TRUE(wire.has_locate());
    EXPECT_TRUE(wire.locate().has_current_state());
    EXPECT_EQ(wire.battery_info().soc(), -1.0);
    EXPECT_EQ(wire.battery_info().status(), -1);
}

TEST(FleetConversions, StatusMembersReachTheirFields) {
    stRobotBase base;
    base.robot_id = "R1";
    // The second code is 12884901895, beyond 32 bits; cut to its low half it would read 7. The
    // four update times further down (111, 222, 333, 444) differ so that a time written to the
    // wrong sub-message shows.
    base.exception_codes = {5, (uint64_t{3} << 32) + 7};
    base.payloads = 2;
    base.lift_state = 40;
    base.robot_inactive = true;
    base.digital_status = 9;
    base.running_fsm = {{"nav", "idle"}};
    base.batteryInfo = {0.8, 1, 111};
    base.baseDevice = {true, false, true, false, 222};
    base.naviInfo = {"P3", 333};
    base.locateInfo.cur_state.x = 1.5;
    base.locateInfo.cur_state.theta = -0.5;
    base.locateInfo.cur_state.noise_y = 0.02;
    base.locateInfo.locate_result = 4;
    base.locateInfo.updateTime = 444;
    comm_protocol::RobotBase msg;
    comm::transform2Pbf(&msg, base);
    EXPECT_EQ(msg.robot_id(), "R1");
    ASSERT_EQ(msg.exception_codes_size(), 2);
    EXPECT_EQ(msg.exception_codes(1), (uint64_t{3} << 32) + 7);
    EXPECT_EQ(msg.payloads(), 2);
    EXPECT_EQ(msg.lift_state(), 40);
    EXPECT_TRUE(msg.robot_inactive());
    EXPECT_EQ(msg.digital_status(), 9);
    EXPECT_EQ(msg.runnig_fsm().at("nav"), "idle");
    EXPECT_EQ(msg.battery_info().soc(), 0.8);
    EXPECT_EQ(msg.battery_info().update_time(), 111u);
    EXPECT_TRUE(msg.device_info().stop_button());
    EXPECT_TRUE(msg.device_info().shut_down());
    EXPECT_EQ(msg.device_info().update_time(), 222u);
    EXPECT_EQ(msg.move_info().heading_spot(), "P3");
    EXPECT_EQ(msg.move_info().update_time(), 333u);
    EXPECT_EQ(msg.locate().current_state().x(), 1.5);
    EXPECT_EQ(msg.locate().current_state().theta(), -0.5);
    EXPECT_EQ(msg.locate().current_state().noise_y(), 0.02);
    EXPECT_EQ(msg.locate().locate_result(), 4);
    EXPECT_EQ(msg.locate().update_time(), 444u);

    stRobotBase back;
    // Emptied first, so that the check on it below fails if the reader adds anything from the
    // message, which does hold a nav entry.
    back.running_fsm = {};
    comm::transformFromPbf(msg, &back);
    EXPECT_EQ(back.robot_id, "R1");
    EXPECT_EQ(back.exception_codes, base.exception_codes);
    EXPECT_EQ(back.locateInfo.cur_state.noise_y, 0.02);
    EXPECT_EQ(back.batteryInfo.updateTime, 111u);
    EXPECT_TRUE(back.running_fsm.empty());  // state machines and data pool are not read
    EXPECT_TRUE(back.data_pool.empty());
}

// A message without codes clears the list, {1, 2} to {}, while a message with codes adds to it,
// {1} and 5, 7 to {1, 5, 7}. A caller that reads several messages into one status therefore keeps
// the earlier codes until a message without any arrives.
TEST(FleetConversions, StatusExceptionCodesAreAppendedOrEmptied) {
    stRobotBase base;
    base.exception_codes = {1, 2};
    comm_protocol::RobotBase none;
    comm::transformFromPbf(none, &base);
    EXPECT_TRUE(base.exception_codes.empty());
    comm_protocol::RobotBase two;
    two.add_exception_codes(5);
    two.add_exception_codes(7);
    base.exception_codes = {1};
    comm::transformFromPbf(two, &base);
    EXPECT_EQ(base.exception_codes, (std::vector<uint64_t>{1, 5, 7}));
}

// Intensity has no field of its own and travels in each point's z. With two intensities for three
// points none is sent, not even the two that exist, and all z are 0. The reader takes z as
// intensity regardless, so the second case comes back as three zeros and not as an empty list.
TEST(FleetConversions, ScanIntensitiesTravelOnlyWhenThereIsOnePerPoint) {
    struct Case {
        std::string label;
        std::vector<double> intensity;
        std::vector<double> z;
    };
    std::vector<Case> const cases = {
        {"3 points, 3 intensities", {10, 20, 30}, {10, 20, 30}},
        {"3 points, 2 intensities", {10, 20}, {0, 0, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto scan = std::make_shared<algo::LaserItem>();
        scan->location = -3;
        scan->timestamp = 1700000000123ull;
        scan->scan = {{1, 2}, {3, 4}, {5, 6}};
        scan->intensity = c.intensity;
        comm_protocol::LaserData msg;
        comm::transform2Pbf(&msg, scan);
        EXPECT_EQ(msg.location(), -3);
        EXPECT_EQ(msg.timestamp(), 1700000000123);
        ASSERT_EQ(msg.points_size(), 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(msg.points(i).z(), c.z[i]);
        EXPECT_EQ(msg.points(2).x(), 5);

        auto back = std::make_shared<algo::LaserItem>();
        // The reader fills an item the caller has already allocated and leaves its timestamp
        // alone: the message holds 1700000000123, but the 5 stays.
        back->timestamp = 5;
        comm::transformFromPbf(msg, &back);
        EXPECT_EQ(back->location, -3);
        EXPECT_EQ(back->timestamp, 5u);
        ASSERT_EQ(back->scan.size(), 3u);
        EXPECT_EQ(back->intensity, c.z);
    }
    // A caller without a scan gets nothing written (and nothing dereferenced).
    std::shared_ptr<algo::LaserItem> none;
    comm_protocol::LaserData msg;
    // With a point in the message there is something to copy, so the null target is what has to
    // stop the reader. It must not allocate an item either.
    msg.add_points();
    comm::transformFromPbf(msg, &none);
    EXPECT_EQ(none, nullptr);
}

TEST(FleetConversions, CloudPointsBecomeMillimetresTruncatedTowardZero) {
    algo::PointCloudItem item;
    item.location = 4;
    item.timestamp = 99;
    item.cloud = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
    // Metres times 1000, fraction dropped: 1234.5 becomes 1234 and -0.9 becomes 0. For negative
    // values this differs from rounding down: -1001.9 gives -1001, not -1002.
    item.cloud->push_back(pcl::PointXYZ(1.2345f, -0.0009f, 2.0f));
    // 1e12 m is far beyond a 32-bit count of millimetres and is held at the largest value, and NaN
    // becomes 0. In C++ converting either straight to an integer is undefined, so the conversion
    // has to deal with them before the cast.
    item.cloud->push_back(pcl::PointXYZ(-1.0019f, 1e12f, std::numeric_limits<float>::quiet_NaN()));
    comm_protocol::PcloudData msg;
    comm::transform2Pbf(&msg, item);
    EXPECT_EQ(msg.location(), 4);
    EXPECT_EQ(msg.timestamp(), 99);
    ASSERT_EQ(msg.points_size(), 2);
    EXPECT_EQ(msg.points(0).x(), 1234);
    EXPECT_EQ(msg.points(0).y(), 0);
    EXPECT_EQ(msg.points(0).z(), 2000);
    EXPECT_EQ(msg.points(1).x(), -1001);
    EXPECT_EQ(msg.points(1).y(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(msg.points(1).z(), 0);
}

TEST(FleetConversions, SpeedGetsTheClockStateKeepsItsTimeAndPathStatesGoWithoutTime) {
    // Taken before the conversions, so a stamp from the clock cannot be smaller. A speed sent by
    // itself and a path as a whole get such a stamp; a state keeps its own 77, and the speed
    // inside it has 0.
    uint64_t const before = common::get_cur_ts();
    comm_protocol::RobotSpeed speed;
    comm::transform2Pbf(&speed, algo::RobotSpeed(0.5, -0.1, 0.2));
    EXPECT_GE(static_cast<uint64_t>(speed.timestamp()), before);
    algo::RobotSpeed s;
    comm::transformFromPbf(speed, &s);
    EXPECT_EQ(s.vx, 0.5);
    EXPECT_EQ(s.vy, -0.1);
    EXPECT_EQ(s.w, 0.2);

    algo::RobotState state({1, 2, 3}, {0.1, 0.2, 0.3}, 77);
    state.locationType = 6;
    comm_protocol::RobotState st;
    comm::transform2Pbf(&st, state);
    EXPECT_EQ(st.timestamp(), 77);
    EXPECT_EQ(st.speed().timestamp(), 0);
    algo::RobotState back;
    // The location type does not travel with the state: the sender's 6 is lost and the receiver's
    // own 2 stays.
    back.locationType = 2;
    comm::transformFromPbf(st, &back);
    EXPECT_EQ(back.theta, 3);
    EXPECT_EQ(back.w, 0.3);
    EXPECT_EQ(back.timestamp, 77u);
    EXPECT_EQ(back.locationType, 2);

    std::vector<algo::RobotState> path = {state, state};
    comm_protocol::RobotPath msg;
    comm::transform2Pbf(&msg, path);
    ASSERT_EQ(msg.states_size(), 2);
    EXPECT_EQ(msg.states(0).timestamp(), 0);
    EXPECT_GE(static_cast<uint64_t>(msg.timestamp()), before);
    // Starts longer than the message, so the list must shrink to the two received states.
    std::vector<algo::RobotState> three(3);
    comm::transformFromPbf(msg, &three);
    ASSERT_EQ(three.size(), 2u);
    EXPECT_EQ(three[1].y, 2);
}

TEST(FleetConversions, ImageChunkQrDetectionAndFleetTaskInfo) {
    valgo::ImagePackage image;
    image.time = 12;
    image.camera_id = 2;
    image.width = 640;
    image.height = 480;
    image.format = 1;
    image.part_index = 3;
    image.part_count = 4;
    image.total_size = 1000;
    // The length is given explicitly because the data contains a zero byte; taken as a C string it
    // would end after one byte. The part size of 3 checked below matches the length of this chunk,
    // while the total of 1000 is passed on as set.
    image.data = QByteArray("\x01\x00\x02", 3);
    comm_protocol::ImageData img;
    comm::transform2Pbf(&img, image);
    EXPECT_EQ(img.timestamp(), 12);
    EXPECT_EQ(img.camera_id(), 2);
    EXPECT_EQ(img.width(), 640);
    EXPECT_EQ(img.height(), 480);
    EXPECT_EQ(img.format(), 1);
    EXPECT_EQ(img.part_index(), 3);
    EXPECT_EQ(img.part_count(), 4);
    EXPECT_EQ(img.total_size(), 1000);
    EXPECT_EQ(img.part_size(), 3);
    EXPECT_EQ(img.data(), std::string("\x01\x00\x02", 3));

    QRDetectorResult r;
    r.pose = {0.1, 0.2, 0.3};
    r.qr_type = "1";
    r.qr_info = "ZZ01";
    comm_protocol::QRDetectorResult q;
    comm::transform2Pbf(&q, r);
    QRDetectorResult back;
    comm::transformFromPbf(q, &back);
    EXPECT_EQ(back.pose.theta, 0.3);
    EXPECT_EQ(back.qr_type, "1");
    EXPECT_EQ(back.qr_info, "ZZ01");

    comm_protocol::RCSInfo info;
    info.set_number_1(3);
    info.set_rcs_task_id("T");
    stRCSInfo rcs;
    comm::transformFromPbf(info, &rcs);
    EXPECT_EQ(rcs.int_1, 3);
    EXPECT_EQ(rcs.rcs_task_id, "T");
    EXPECT_EQ(rcs.int_5, 0);  // the field's absent value overwrites the default 1
}

}  // namespace
