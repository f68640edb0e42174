/*
 * Builds envelope messages in memory and returns their serialised bytes, one string per step. The
 * samplers mostly keep one message and reuse it: selecting the next oneof member discards the
 * previous one, while fields outside the oneof carry over into later samples. Each step must
 * therefore be serialised before the next member is selected, and reordering steps can change the
 * bytes. The fill helpers write payloads shared by several envelopes into a submessage that the
 * envelope owns.
 */
#include "sample_messages.h"

#include "proto_wire.h"

#include "proto/glimpse.pb.h"
#include "proto/rcs.pb.h"
#include "proto/robotdata.pb.h"
#include "proto/simulator.pb.h"
#include "proto/uidata.pb.h"

namespace yqproto_test {
namespace {

// Some samples contain maps, whose iteration order is not fixed. Deterministic output sorts the
// keys, so the same build yields the same seeds on each run.
template <class Msg>
std::string bytesOf(const Msg& message) {
    return serializeDeterministic(message);
}

// The y value follows from x with the opposite sign: 1.5 gives -0.75, and -1.0 gives 0.5. The pose
// stays owned by the message it was taken from.
void fillPose(comm_protocol::OrientedPoint* pose, double x) {
    pose->set_x(x);
    pose->set_y(-x / 2);
    pose->set_theta(0.25);
}

void fillState(comm_protocol::RobotState* state) {
    fillPose(state->mutable_pose(), 1.5);
    state->mutable_speed()->set_vx(0.4);
    state->mutable_speed()->set_w(-0.1);
    // The value needs 41 bits, so it takes six varint bytes and would not fit a 32-bit field.
    state->set_timestamp(1700000000123);
}

// All six values are non-zero, because proto3 leaves out a zero double and the field would be
// missing from the sample.
void fillPoseWithCov(comm_protocol::RobotPoseWithCov* pose) {
    pose->set_x(3.0);
    pose->set_y(-4.0);
    pose->set_theta(1.0);
    pose->set_noise_x(0.01);
    pose->set_noise_y(0.02);
    pose->set_noise_theta(0.003);
}

// Points are appended to whatever the scan already holds. With points at 4, z runs from 100 to
// 103; with 0 or less the loop is skipped and the scan has just its location and timestamp.
void fillLaser(comm_protocol::LaserData* scan, int points) {
    scan->set_location(-2);
    scan->set_timestamp(1700000000456);
    for (int i = 0; i < points; ++i) {
        auto* point = scan->add_points();
        // The first point has x at 0.0, which is not written, so the points of a scan differ in
        // encoded length.
        point->set_x(0.1 * i);
        point->set_y(-0.05 * i);
        point->set_z(100 + i);
    }
}

// Way points are appended, so a second call on the same task would leave four of them. The callers
// here pass a member that has just been selected and is still empty.
void fillTask(comm_protocol::RobotTask* task) {
    task->set_command(3);
    task->set_sub_command(-1);
    task->set_params("{\"speed\":1}");
    for (const char* name : {"A1", "B2"}) {
        auto* point = task->add_way_points();
        point->set_point_name(name);
        fillState(point->mutable_coordinate());
        auto* info = point->mutable_path_info();
        info->set_reach_dist(0.05);
        info->set_avoid_obstacle(true);
        info->set_max_vel(1.2);
        // 2 is the number of ULTRASONIC in the sensor enumeration.
        info->set_sensor(2);
    }
    // Despite their names, init_pose and target_pose are full states with speed and timestamp,
    // filled like a way point's coordinate.
    fillState(task->mutable_init_pose());
    fillState(task->mutable_target_pose());
    task->set_precise_reach(true);
    task->set_robot_id("robot-7");
    task->set_robot_task_id("task-42");
    task->set_need_response(true);
}

// Adds to the repeated codes and the map, and overwrites the single fields. The map keys are
// inserted as state, then mode, but sorted output writes mode first.
void fillBase(comm_protocol::RobotBase* base) {
    base->mutable_battery_info()->set_soc(0.87);
    base->mutable_battery_info()->set_update_time(99);
    base->mutable_device_info()->set_collision(true);
    base->mutable_move_info()->set_heading_spot("P3");
    fillPoseWithCov(base->mutable_locate()->mutable_current_state());
    base->mutable_locate()->set_locate_result(1);
    base->set_robot_id("robot-7");
    // The three codes need one, two and three varint bytes, since 127 and 16383 are the largest
    // values for one and two bytes. The packed run is six bytes long.
    for (uint64_t code : {1u, 300u, 70000u}) {
        base->add_exception_codes(code);
    }
    base->set_payloads(-1);
    base->set_data_pool("{\"k\":\"v\"}");
    (*base->mutable_runnig_fsm())["state"] = "idle";
    (*base->mutable_runnig_fsm())["mode"] = "auto";
}

}  // namespace

// Returns nine samples. The first two come from messages of their own, the other seven from a
// single message that moves from one member to the next.
std::vector<std::string> robotMessageSamples() {
    using rcs_proto3::RobotMessage;
    std::vector<std::string> out;
    // Sets the envelope fields next to the payload. One call per message object is enough, because
    // changing the payload member does not clear them.
    auto head = [](RobotMessage& m) {
        m.set_robot_id("robot-7");
        m.set_map_id("map-1");
        m.set_sequence(12);
        m.set_mac_address("00:11:22:33:44:55");
    };
    {
        RobotMessage m;
        head(m);
        auto* beat = m.mutable_heart_beat();
        beat->set_connection_id("c1");
        beat->mutable_task_info()->set_task_id("t1");
        // The pointer refers to a part of the heartbeat inside m and is valid only while that
        // member stays selected.
        auto* body = beat->mutable_noumenon_info();
        body->set_value_1(0.5);
        body->add_exception_code("E100");
        body->mutable_velocity()->set_vx(0.3);
        auto* load = body->add_materials_info();
        load->add_code("BOX1");
        load->set_position("top");
        body->mutable_location()->set_name("P1");
        body->mutable_robot_shape()->set_front(0.6);
        body->add_numbers_10(-5);
        body->add_numbers_10(7);
        out.push_back(bytesOf(m));
    }
    {
        RobotMessage m;
        head(m);
        auto* task = m.mutable_robot_task();
        task->set_task_id("t2");
        auto* point = task->add_point_info();
        point->set_flag_1(true);
        point->mutable_topovxlogy_point()->set_name("P2");
        auto* attributes = point->mutable_point_attributes();
        attributes->set_stop_dist(0.4);
        attributes->add_numbers_6(1);
        attributes->add_numbers_6(-1);
        // The generated setter takes the enum type, so a bare number needs the cast. Proto3 enums
        // are open and keep a number whether or not it has a name.
        attributes->set_point_type(static_cast<rcs_proto3::RobotTask_PointInfo_PointAttributes_PointType>(100));
        attributes->set_path_extends("{}");
        // The outer command is a wrapper around a repeated field of the same name, so the entry
        // itself comes from add_command().
        auto* command = point->mutable_command()->add_command();
        command->set_command_type(4);
        command->set_params("lift");
        out.push_back(bytesOf(m));
    }
    {
        RobotMessage m;
        head(m);
        m.mutable_task_control()->set_task_id("Cancel_t2");
        m.mutable_task_control()->set_control_type(1);
        out.push_back(bytesOf(m));
        // Selecting the response replaces the task control sent just before; the robot, map,
        // sequence and address set by head stay in this and the following samples.
        m.mutable_task_control_response()->set_task_id("Cancel_t2");
        out.push_back(bytesOf(m));
        m.mutable_robot_command()->add_command()->set_params("x");
        out.push_back(bytesOf(m));
        m.mutable_request()->set_uuid("u1");
        m.mutable_request()->set_number_2(-3);
        out.push_back(bytesOf(m));
        m.mutable_request_response()->set_uuid("u1");
        m.mutable_request_response()->set_result(true);
        out.push_back(bytesOf(m));
        (*m.mutable_notice()->mutable_notice())["level"] = "warn";
        (*m.mutable_notice()->mutable_notice())["text"] = "低电量";
        // The text value is three characters of three UTF-8 bytes each. String fields are checked
        // on parsing, so this source has to stay saved as UTF-8 for the sample to be accepted.
        out.push_back(bytesOf(m));
        m.mutable_heart_beat_ack()->set_beat_count(88);
        out.push_back(bytesOf(m));
    }
    return out;
}

// Yields five samples, one for each data_type from 0 to 4. The type lies outside the oneof and
// does not follow the member, so it is set by hand before each later payload; forgetting it would
// carry the previous type over.
std::vector<std::string> robotDataSamples() {
    using comm_protocol::RobotData;
    std::vector<std::string> out;
    RobotData m;
    // No type is set here because ROBOT_TASK is 0, the default.
    fillTask(m.mutable_robot_task());
    out.push_back(bytesOf(m));
    m.set_data_type(RobotData::ROBOT_TASK_RESULT);
    m.mutable_robot_task_result()->set_task_id("task-42");
    m.mutable_robot_task_result()->set_command(-1);
    m.mutable_robot_task_result()->set_result(2);
    out.push_back(bytesOf(m));
    m.set_data_type(RobotData::ROBOT_BASE);
    fillBase(m.mutable_robot_base());
    out.push_back(bytesOf(m));
    m.set_data_type(RobotData::ROBOT_RELOCATE);
    fillPoseWithCov(m.mutable_relocate()->mutable_reloc_pose());
    out.push_back(bytesOf(m));
    m.set_data_type(RobotData::SWITCH_MAP);
    m.mutable_switch_map()->set_map_id("map-2");
    m.mutable_switch_map()->set_robot_id("robot-7");
    out.push_back(bytesOf(m));
    return out;
}

std::vector<std::string> uiDatagramSamples() {
    using comm_protocol::UiDatagram;
    std::vector<std::string> out;
    UiDatagram m;
    auto* online = m.mutable_online_info();
    online->set_uuid("robot-7");
    online->set_type(1);
    online->set_host("127.0.0.1");
    online->set_port(9000);
    out.push_back(bytesOf(m));
    // Selecting the heartbeat destroys the online info, so the pointer online must not be used
    // from here on.
    m.mutable_heartbeat()->set_uuid("robot-7");
    out.push_back(bytesOf(m));
    fillLaser(m.mutable_laser_scan(), 4);
    out.push_back(bytesOf(m));
    auto* image = m.mutable_image();
    image->set_camera_id(2);
    image->set_width(640);
    image->set_part_count(1);
    // The explicit length lets the data contain zero bytes, at which construction from a bare
    // literal would stop. These bytes are not valid UTF-8, which a bytes field allows and a string
    // field would refuse on parsing.
    image->set_data(std::string("\xFF\xD8\xFF\xE0", 4));
    out.push_back(bytesOf(m));
    m.mutable_control_speed()->set_vx(0.5);
    out.push_back(bytesOf(m));
    fillState(m.mutable_current_state());
    out.push_back(bytesOf(m));
    m.mutable_current_path()->set_timestamp(5);
    // The path gets one state, appended to the member selected on the line before.
    fillState(m.mutable_current_path()->add_states());
    out.push_back(bytesOf(m));
    fillBase(m.mutable_robot_base());
    out.push_back(bytesOf(m));
    fillTask(m.mutable_robot_task());
    out.push_back(bytesOf(m));
    fillPoseWithCov(m.mutable_relocate()->mutable_reloc_pose());
    out.push_back(bytesOf(m));
    m.mutable_robot_task_result()->set_result(-2);
    out.push_back(bytesOf(m));
    m.mutable_rcs_info()->set_fsm_state("RUN");
    out.push_back(bytesOf(m));
    (*m.mutable_data_pool()->mutable_kv_state())["a"] = "1";
    (*m.mutable_data_pool()->mutable_kv_state())["ba"] = "2";
    out.push_back(bytesOf(m));
    auto* cloud = m.mutable_pcloud();
    cloud->set_location(3);
    cloud->add_points()->set_z(-1);
    out.push_back(bytesOf(m));
    return out;
}

// Takes twelve samples from one message, in the order the members are filled.
std::vector<std::string> visoLocationSamples() {
    using comm_protocol::visoLocationProtol;
    std::vector<std::string> out;
    visoLocationProtol m;
    m.mutable_reloc()->set_name("r");
    m.mutable_reloc()->set_success(true);
    m.mutable_reloc()->set_x(1.0f);
    out.push_back(bytesOf(m));
    m.mutable_pose()->set_id(5);
    m.mutable_pose()->set_theta(-0.5f);
    out.push_back(bytesOf(m));
    m.mutable_exce()->set_description("camera lost");
    m.mutable_exce()->set_code(-7);
    out.push_back(bytesOf(m));
    m.mutable_mapc()->set_change(true);
    m.mutable_mapc()->set_mapname("map-2");
    m.mutable_mapc()->set_module_name("loc2d");
    out.push_back(bytesOf(m));
    fillState(m.mutable_state());
    m.set_timestamp(77);
    out.push_back(bytesOf(m));
    fillPose(m.mutable_laserpose(), 0.2);
    out.push_back(bytesOf(m));
    fillPoseWithCov(m.mutable_locate()->mutable_current_state());
    m.mutable_locate()->set_flag(-1);
    out.push_back(bytesOf(m));
    fillLaser(m.mutable_laser_data(), 3);
    out.push_back(bytesOf(m));
    m.set_lift_height(120);
    out.push_back(bytesOf(m));
    fillState(m.mutable_dock_state());
    out.push_back(bytesOf(m));
    fillTask(m.mutable_robot_task());
    out.push_back(bytesOf(m));
    m.mutable_qr_detect_result()->set_qr_info("QR-9");
    // Both calls reach the same detector result, so its text and pose end up in one sample.
    fillPose(m.mutable_qr_detect_result()->mutable_pose(), 2.0);
    out.push_back(bytesOf(m));
    return out;
}

// Gives ten samples. The timestamp is set at the third, so the first two lack it.
std::vector<std::string> simulateProtocolSamples() {
    using comm_protocol::SimulateProtocol;
    std::vector<std::string> out;
    SimulateProtocol m;
    auto* conf = m.mutable_conf();
    conf->set_vehicle_id(3);
    auto* lidar = conf->add_lasers();
    lidar->set_location(-1);
    fillPose(lidar->mutable_install_pose(), 0.3);
    lidar->set_max_angle(2.35);
    lidar->set_point_num(1081);
    conf->add_cameras()->set_camera_r(0.2);
    conf->mutable_shape()->set_value_1(0.5);
    fillState(conf->mutable_initial_state());
    conf->set_driver_params("{\"model\":\"diff\"}");
    out.push_back(bytesOf(m));
    // From here conf and lidar point into a member that no longer exists.
    m.mutable_conf_response()->set_vehicle_id(3);
    out.push_back(bytesOf(m));
    m.mutable_speed()->set_vx(0.7);
    // The timestamp is not part of the oneof and stays for the remaining samples; 1000 is written
    // as 58 E8 07.
    m.set_timestamp(1000);
    out.push_back(bytesOf(m));
    fillLaser(m.mutable_laser_datas()->add_laser_data(), 5);
    out.push_back(bytesOf(m));
    fillState(m.mutable_odometry());
    out.push_back(bytesOf(m));
    // Indexing the map creates an entry with an empty pose, and its address is passed on to be
    // filled in place.
    fillPose(&(*m.mutable_code_infos()->mutable_codes())["C-1"], 4.0);
    out.push_back(bytesOf(m));
    fillPose(m.mutable_pose(), -1.0);
    out.push_back(bytesOf(m));
    m.mutable_shape()->set_value_4(0.4);
    out.push_back(bytesOf(m));
    // The key is a wheel number and not a position, so this makes a single entry with key 2 and
    // none for lower numbers.
    auto& wheel = (*m.mutable_wheel_speed()->mutable_wheel_speed())[2];
    wheel.set_value_1(0.5);
    wheel.mutable_pose()->set_x(0.3);
    out.push_back(bytesOf(m));
    (*m.mutable_wheel_odometry()->mutable_wheel_odometry())[-1].set_value_3(1.0);
    out.push_back(bytesOf(m));
    return out;
}

}  // namespace yqproto_test
