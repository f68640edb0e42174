// Status and sensor conversions: robot status, speed, state, path, scan, point cloud, image chunk and
// floor-code detection.

#include "yqCommunication/PbfTransform.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cmath>
#include <cstdint>
#include <limits>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "proto/robottype.pb.h"
#include "yqCommon/ImagePackage.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/stRobotBase.h"
#include "yqCommon/time_utils.h"
#include "yqCommunication/RCSRecords.h"

namespace comm {

namespace {

// The data pool as one compact JSON object of text values; QJsonObject keeps its keys sorted.
std::string dataPoolText(std::map<std::string, std::string> const& pool) {
    // Both key and value go through QString as UTF-8, and values stay text: a pool entry speed
    // with value 1.5 comes out as {"speed":"1.5"}, so whoever parses the object has to turn
    // numbers back itself.
    QJsonObject object;
    for (auto const& [key, value] : pool) {
        object.insert(QString::fromStdString(key), QString::fromStdString(value));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Metres to whole millimetres, truncated toward zero; outside the 32-bit range (or not a number) the
// value is clamped rather than left to undefined conversion.
int32_t millimetres(float metres) {
    // Widening to double before multiplying keeps the product of even the largest float finite and
    // avoids a second float rounding. Truncation acts on the float as stored: 1.2345 m gives 1234,
    // -0.0019 m gives -1, and 0.29 m, held as slightly less, gives 289.
    double const mm = static_cast<double>(metres) * 1000.0;
    // NaN compares false with both limits below, so without this test it would reach the cast,
    // which is undefined for it.
    if (std::isnan(mm)) return 0;
    // Both 32-bit limits are exact in double, so the comparisons have no rounding gap. 3,000,000 m
    // is 3,000,000,000 mm and becomes 2147483647; infinities end here or on the next line.
    if (mm >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (mm <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(mm);
}

// Shared by the single-state and the path conversion. It leaves the message's timestamp alone,
// because only the single-state caller sends one per state.
void writeStatePose(comm_protocol::RobotState* msg, algo::RobotState const& state) {
    comm_protocol::OrientedPoint* pose = msg->mutable_pose();
    pose->set_x(state.x);
    pose->set_y(state.y);
    pose->set_theta(state.theta);
    comm_protocol::RobotSpeed* speed = msg->mutable_speed();
    speed->set_vx(state.vx);
    speed->set_vy(state.vy);
    speed->set_w(state.w);
}

}  // namespace

// A reused message would mix two statuses: scalars and sub-message fields are replaced, but
// exception codes are added behind the old ones and state-machine keys missing from base remain.
void transform2Pbf(comm_protocol::RobotBase* msg, stRobotBase const& base) {
    msg->set_robot_id(base.robot_id);
    msg->set_payloads(base.payloads);
    msg->set_lift_state(base.lift_state);
    msg->set_robot_inactive(base.robot_inactive);
    msg->set_digital_status(base.digital_status);
    msg->set_data_pool(dataPoolText(base.data_pool));
    // Index assignment inserts or replaces one key, so a key already in the message takes the new
    // value instead of appearing twice.
    for (auto const& [key, value] : base.running_fsm) (*msg->mutable_runnig_fsm())[key] = value;

    // Calling mutable_battery_info marks the sub-message as present even if all its values are
    // zero. The reading side tests presence, so a zero charge still overwrites the receiver's old
    // value; the other three sub-messages work the same way.
    comm_protocol::RobotBase_BatteryInfo* battery = msg->mutable_battery_info();
    battery->set_soc(base.batteryInfo.soc);
    battery->set_status(base.batteryInfo.status);
    battery->set_update_time(base.batteryInfo.updateTime);

    comm_protocol::RobotBase_DeviceInfo* device = msg->mutable_device_info();
    device->set_stop_button(base.baseDevice.stopButton);
    device->set_collision(base.baseDevice.collision);
    device->set_shut_down(base.baseDevice.shut_down);
    device->set_inactive(base.baseDevice.inactive);
    device->set_update_time(base.baseDevice.updateTime);

    comm_protocol::RobotBase_Locate* locate = msg->mutable_locate();
    comm_protocol::RobotPoseWithCov* current = locate->mutable_current_state();
    algo::RobotStateWithCov const& s = base.locateInfo.cur_state;
    current->set_x(s.x);
    current->set_y(s.y);
    current->set_theta(s.theta);
    current->set_noise_x(s.noise_x);
    current->set_noise_y(s.noise_y);
    current->set_noise_theta(s.noise_theta);
    locate->set_locate_result(base.locateInfo.locate_result);
    locate->set_update_time(base.locateInfo.updateTime);

    comm_protocol::RobotBase_MoveInfo* move = msg->mutable_move_info();
    move->set_heading_spot(base.naviInfo.heading_spot);
    move->set_update_time(base.naviInfo.updateTime);

    for (uint64_t code : base.exception_codes) msg->add_exception_codes(code);
}

// An absent sub-message keeps what base held, whereas the plain fields at the end are assigned
// unconditionally and take the field's default when the sender left them out.
void transformFromPbf(comm_protocol::RobotBase const& msg, stRobotBase* base) {
    if (msg.has_battery_info()) {
        base->batteryInfo.soc = msg.battery_info().soc();
        base->batteryInfo.status = msg.battery_info().status();
        base->batteryInfo.updateTime = msg.battery_info().update_time();
    }
    if (msg.has_device_info()) {
        comm_protocol::RobotBase_DeviceInfo const& d = msg.device_info();
        base->baseDevice.stopButton = d.stop_button();
        base->baseDevice.collision = d.collision();
        base->baseDevice.shut_down = d.shut_down();
        base->baseDevice.inactive = d.inactive();
        base->baseDevice.updateTime = d.update_time();
    }
    if (msg.has_move_info()) {
        base->naviInfo.heading_spot = msg.move_info().heading_spot();
        base->naviInfo.updateTime = msg.move_info().update_time();
    }
    if (msg.has_locate()) {
        // Only locate itself is tested for presence. If it arrives without current_state, the
        // accessor returns a default instance and the pose and its noise become zero.
        comm_protocol::RobotPoseWithCov const& c = msg.locate().current_state();
        algo::RobotStateWithCov& s = base->locateInfo.cur_state;
        s.x = c.x();
        s.y = c.y();
        s.theta = c.theta();
        s.noise_x = c.noise_x();
        s.noise_y = c.noise_y();
        s.noise_theta = c.noise_theta();
        base->locateInfo.locate_result = msg.locate().locate_result();
        base->locateInfo.updateTime = msg.locate().update_time();
    }
    base->robot_id = msg.robot_id();
    // With codes {5} already in base, a message holding {7, 9} leaves {5, 7, 9}, and a message
    // without codes leaves an empty list. Converting into a fresh record gives exactly the
    // message's codes.
    if (msg.exception_codes_size() == 0) {
        base->exception_codes.clear();
    } else {
        for (uint64_t code : msg.exception_codes()) base->exception_codes.push_back(code);
    }
    base->payloads = msg.payloads();
    base->lift_state = msg.lift_state();
    base->robot_inactive = msg.robot_inactive();
    base->digital_status = msg.digital_status();
}

void transform2Pbf(comm_protocol::RobotSpeed* msg, algo::RobotSpeed const& speed) {
    msg->set_vx(speed.vx);
    msg->set_vy(speed.vy);
    msg->set_w(speed.w);
    // The time is taken at conversion, not from the speed record, so converting the same speed
    // twice can give two different times.
    msg->set_timestamp(static_cast<int64_t>(common::get_cur_ts()));
}

void transformFromPbf(comm_protocol::RobotSpeed const& msg, algo::RobotSpeed* speed) {
    speed->vx = msg.vx();
    speed->vy = msg.vy();
    speed->w = msg.w();
}

void transform2Pbf(comm_protocol::RobotState* msg, algo::RobotState const& state) {
    writeStatePose(msg, state);
    msg->set_timestamp(static_cast<int64_t>(state.timestamp));
}

// No presence tests are needed: an absent pose or speed reads as a default instance, so its zeros
// replace the old values rather than leaving them.
void transformFromPbf(comm_protocol::RobotState const& msg, algo::RobotState* state) {
    state->x = msg.pose().x();
    state->y = msg.pose().y();
    state->theta = msg.pose().theta();
    state->vx = msg.speed().vx();
    state->vy = msg.speed().vy();
    state->w = msg.speed().w();
    // The cast follows the declared type of the field, so this line still fits if that type
    // changes.
    state->timestamp = static_cast<decltype(state->timestamp)>(msg.timestamp());
}

void transform2Pbf(comm_protocol::RobotPath* msg, std::vector<algo::RobotState> const& path) {
    // add_states appends an element and returns a pointer to it, which keeps the path's order. An
    // empty path adds none, yet the message still gets its time.
    for (algo::RobotState const& state : path) writeStatePose(msg->add_states(), state);
    msg->set_timestamp(static_cast<int64_t>(common::get_cur_ts()));
}

void transformFromPbf(comm_protocol::RobotPath const& msg, std::vector<algo::RobotState>* path) {
    // Sizing comes first because the loop writes by index. Going from 5 entries to 3 drops the
    // last two; entries that survive keep their speeds and times, as only the pose is assigned.
    path->resize(static_cast<size_t>(msg.states_size()));
    for (int i = 0; i < msg.states_size(); ++i) {
        comm_protocol::OrientedPoint const& pose = msg.states(i).pose();
        (*path)[i].x = pose.x();
        (*path)[i].y = pose.y();
        (*path)[i].theta = pose.theta();
    }
}

void transform2Pbf(comm_protocol::LaserData* msg, std::shared_ptr<algo::LaserItem> const& scan) {
    // A null scan leaves the message entirely unchanged, while a scan without points still sends
    // its location and time.
    if (!scan) return;
    msg->set_location(scan->location);
    msg->set_timestamp(static_cast<int64_t>(scan->timestamp));
    size_t const n = scan->scan.size();
    if (n == 0) return;
    // Intensities are matched to points by index, so they are used only when the counts agree.
    // With 360 points and 359 intensities no z is set at all, which also keeps the index within
    // the shorter list.
    bool const withIntensity = scan->intensity.size() == n;
    for (size_t i = 0; i < n; ++i) {
        comm_protocol::Point* p = msg->add_points();
        p->set_x(scan->scan[i].x);
        p->set_y(scan->scan[i].y);
        if (withIntensity) p->set_z(scan->intensity[i]);
    }
}

void transformFromPbf(comm_protocol::LaserData const& msg, std::shared_ptr<algo::LaserItem>* scan) {
    // Both levels are checked: the pointer to the shared pointer and the shared pointer itself. No
    // item is allocated here, so the caller must supply one, and every other holder of that item
    // sees the new points.
    if (scan == nullptr || !*scan) return;
    algo::LaserItem& item = **scan;
    item.location = msg.location();
    size_t const n = static_cast<size_t>(msg.points_size());
    item.scan.resize(n);
    // Both lists get the same length, so a scan with points that is converted again passes the
    // equal-count test and sends z. Points that came without intensity hold 0 here.
    item.intensity.resize(n);
    for (size_t i = 0; i < n; ++i) {
        comm_protocol::Point const& p = msg.points(static_cast<int>(i));
        item.scan[i].x = p.x();
        item.scan[i].y = p.y();
        item.intensity[i] = p.z();
    }
}

void transform2Pbf(comm_protocol::PcloudData* msg, algo::PointCloudItem const& cloud) {
    msg->set_location(cloud.location);
    msg->set_timestamp(static_cast<int64_t>(cloud.timestamp));
    // Unlike the null scan above, a cloud without point data has already had its location and time
    // written.
    if (!cloud.cloud) return;
    for (pcl::PointXYZ const& p : cloud.cloud->points) {
        comm_protocol::PointXYZ* out = msg->add_points();
        out->set_x(millimetres(p.x));
        out->set_y(millimetres(p.y));
        out->set_z(millimetres(p.z));
    }
}

void transform2Pbf(comm_protocol::ImageData* msg, valgo::ImagePackage const& image) {
    msg->set_timestamp(image.time);
    msg->set_camera_id(image.camera_id);
    msg->set_width(image.width);
    msg->set_height(image.height);
    msg->set_format(image.format);
    msg->set_part_index(image.part_index);
    msg->set_part_count(image.part_count);
    msg->set_total_size(image.total_size);
    // The part size is derived from the bytes actually attached, so it cannot disagree with the
    // data field; total_size is copied from the package as given.
    msg->set_part_size(static_cast<int32_t>(image.data.size()));
    // Passing the length explicitly carries zero bytes inside the chunk, which a plain C string
    // would end at.
    msg->set_data(image.data.constData(), static_cast<size_t>(image.data.size()));
}

void transform2Pbf(comm_protocol::QRDetectorResult* msg, QRDetectorResult const& result) {
    comm_protocol::OrientedPoint* pose = msg->mutable_pose();
    pose->set_x(result.pose.x);
    pose->set_y(result.pose.y);
    pose->set_theta(result.pose.theta);
    msg->set_qr_type(result.qr_type);
    msg->set_qr_info(result.qr_info);
}

// A message without a pose sets the result's pose to zeros, so a caller cannot tell it from a
// detection at the origin.
void transformFromPbf(comm_protocol::QRDetectorResult const& msg, QRDetectorResult* result) {
    result->pose.x = msg.pose().x();
    result->pose.y = msg.pose().y();
    result->pose.theta = msg.pose().theta();
    result->qr_type = msg.qr_type();
    result->qr_info = msg.qr_info();
}

// All five fields are assigned whatever the message contains, so nothing of an earlier record
// survives in them.
void transformFromPbf(comm_protocol::RCSInfo const& msg, stRCSInfo* info) {
    info->int_1 = msg.number_1();
    info->action_params = msg.action_params();
    info->fsm_state = msg.fsm_state();
    info->rcs_task_id = msg.rcs_task_id();
    info->int_5 = msg.number_5();
}

}  // namespace comm
