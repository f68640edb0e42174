/*
 * Translates between the simulator link's records and one protobuf envelope that carries a single
 * item per message. encode picks the item by the type held in the VosVariant, and decode picks the
 * record by the item that is set; the put and get helpers in between are pairs that must stay in
 * step field by field. Time stamps mostly travel on the envelope and are copied back into the
 * record. Ids of speed, pose, shape and wheel commands are not transmitted, so the receiver has to
 * supply them from the connection.
 */
#include "yqCommunication/SimulatorProto3.h"

#include "proto/simulator.pb.h"
#include "yqCommon/VosVariant.h"

namespace comm {
namespace {

YQ_REGISTER_CODEC(SimulatorProto3, "comm::SimulatorProto3");

using CodeMap = std::map<std::string, algo::orientedpoint<double, double>>;
using ScanList = std::vector<std::shared_ptr<algo::LaserItem>>;
using WheelMap = std::map<int, algo::SteeringWheel>;

void putPose(algo::orientedpoint<double, double> const& p, comm_protocol::OrientedPoint* out) {
    out->set_x(p.x);
    out->set_y(p.y);
    out->set_theta(p.theta);
}

algo::orientedpoint<double, double> getPose(comm_protocol::OrientedPoint const& p) {
    return algo::orientedpoint<double, double>(p.x(), p.y(), p.theta());
}

void putState(algo::RobotState const& s, comm_protocol::RobotState* out) {
    // Passes the state as its pose base. The time stamp is not written here; encode puts it on the
    // envelope.
    putPose(s, out->mutable_pose());
    out->mutable_speed()->set_vx(s.vx);
    out->mutable_speed()->set_vy(s.vy);
    out->mutable_speed()->set_w(s.w);
}

// Pose and speed; time stamp, location type and blind flag left at zero.
algo::RobotState getState(comm_protocol::RobotState const& s) {
    algo::RobotState out;
    // Assigns only the pose part of the state through a reference to its base, leaving the
    // remaining fields for the lines below.
    static_cast<algo::orientedpoint<double, double>&>(out) = getPose(s.pose());
    out.vx = s.speed().vx();
    out.vy = s.speed().vy();
    out.w = s.speed().w();
    return out;
}

void putShape(algo::RobotShapeRect const& shape, comm_protocol::RobotShape* out) {
    // Only the four outer extents travel. Inner extents that differ from them are lost, as
    // getShape fills both copies from the same values.
    out->set_value_1(shape.front);
    out->set_value_2(shape.back);
    out->set_value_3(shape.left);
    out->set_value_4(shape.right);
}

// Kind 0, the four extents and their second copy; every other value 0, no polygon.
algo::RobotShapeRect getShape(comm_protocol::RobotShape const& s) {
    algo::RobotShapeRect out;
    out.front = out.inner_front = s.value_1();
    out.back = out.inner_back = s.value_2();
    out.left = out.inner_left = s.value_3();
    out.right = out.inner_right = s.value_4();
    return out;
}

void putWheels(WheelMap const& wheels, google::protobuf::Map<int32_t, comm_protocol::SteeringWheel>* out) {
    for (auto const& [number, wheel] : wheels) {
        // operator[] creates the entry for the wheel number on first use. Of the wheel's pose only
        // x and y are sent, which is all getWheels reads.
        comm_protocol::SteeringWheel& w = (*out)[number];
        w.set_value_1(wheel.value1);
        w.set_value_2(wheel.value2);
        w.set_value_3(wheel.value3);
        w.mutable_pose()->set_x(wheel.pose.x);
        w.mutable_pose()->set_y(wheel.pose.y);
    }
}

WheelMap getWheels(google::protobuf::Map<int32_t, comm_protocol::SteeringWheel> const& in) {
    WheelMap out;
    for (auto const& [number, w] : in) {
        algo::SteeringWheel wheel;
        wheel.value1 = w.value_1();
        wheel.value2 = w.value_2();
        wheel.value3 = w.value_3();
        wheel.pose = algo::point<double>(w.pose().x(), w.pose().y());
        // Iteration order of a protobuf map is unspecified; inserting into the std::map puts the
        // wheels back in order of their number.
        out[number] = wheel;
    }
    return out;
}

// Writes everything but the time stamp, which encode places on the envelope. A field added here
// needs its counterpart in getConfig, or it is dropped on arrival.
void putConfig(simulator::stSimulatorConfig const& c, comm_protocol::VehicleConf* out) {
    out->set_vehicle_id(c.id);
    for (laser::tagRobotLasersParams const& l : c.lasers) {
        comm_protocol::LaserConfig* lc = out->add_lasers();
        lc->set_location(l.laserLocation);
        putPose(l.laserPose, lc->mutable_install_pose());
        lc->set_max_angle(l.max_angle);
        lc->set_min_angle(l.min_angle);
        lc->set_angle_step(l.angle_step);
        lc->set_max_range(l.max_range);
        lc->set_point_num(l.point_num);
    }
    for (simulator::stRGBCameraConfig const& cam : c.cameras) {
        comm_protocol::RGBCameraConfig* cc = out->add_cameras();
        cc->set_camera_r(cam.camera_r);
        cc->set_param_2(cam.param_2);
        cc->set_param_3(cam.param_3);
    }
    putShape(c.shape, out->mutable_shape());
    putState(c.initial_state, out->mutable_initial_state());
    out->set_driver_params(c.driver_params);
}

// The stamp comes from the envelope, because VehicleConf is read for the other fields only. The
// lists keep their order, so lidars and cameras arrive in the sender's sequence.
simulator::stSimulatorConfig getConfig(comm_protocol::VehicleConf const& in, uint64_t stamp) {
    simulator::stSimulatorConfig c;
    c.id = in.vehicle_id();
    for (comm_protocol::LaserConfig const& lc : in.lasers()) {
        laser::tagRobotLasersParams l;
        l.laserLocation = lc.location();
        l.laserPose = getPose(lc.install_pose());
        l.max_angle = lc.max_angle();
        l.min_angle = lc.min_angle();
        l.angle_step = lc.angle_step();
        l.max_range = lc.max_range();
        l.point_num = lc.point_num();
        c.lasers.push_back(l);
    }
    for (comm_protocol::RGBCameraConfig const& cc : in.cameras()) {
        c.cameras.push_back({cc.camera_r(), cc.param_2(), cc.param_3()});
    }
    c.initial_state = getState(in.initial_state());
    c.shape = getShape(in.shape());
    c.driver_params = in.driver_params();
    c.timestamp = stamp;
    return c;
}

// One LaserData per scan; a point without an intensity of its own carries 0.
bool putScans(ScanList const& scans, comm_protocol::SimulateProtocol* msg) {
    // Refusing an empty list makes encode return false, so no message is produced for a cycle
    // without scans.
    if (scans.empty()) return false;
    comm_protocol::LaserDatas* datas = msg->mutable_laser_datas();
    for (auto const& scan : scans) {
        comm_protocol::LaserData* d = datas->add_laser_data();
        // The entry has already been added, so a null scan travels as a LaserData without points
        // or location. The receiver gets an empty scan object for it, not a null pointer.
        if (!scan) continue;
        d->set_location(scan->location);
        d->mutable_points()->Reserve(static_cast<int>(scan->scan.size()));
        for (size_t i = 0; i < scan->scan.size(); ++i) {
            comm_protocol::Point* p = d->add_points();
            p->set_x(scan->scan[i].x);
            p->set_y(scan->scan[i].y);
            // The z coordinate serves as the intensity channel, and getScans reads it back from
            // there. With three points and two intensities, the third point carries 0.0.
            p->set_z(i < scan->intensity.size() ? scan->intensity[i] : 0.0);
        }
    }
    // There is one stamp for the whole list, taken from the first scan: scans stamped 100 and 105
    // both arrive with 100. A null first scan gives 0, even if later ones have a stamp.
    msg->set_timestamp(scans.front() ? scans.front()->timestamp : 0);
    return true;
}

// Builds a new item for each entry, with as many intensities as points. Each scan receives the
// envelope's stamp.
ScanList getScans(comm_protocol::LaserDatas const& in, uint64_t stamp) {
    ScanList out;
    out.reserve(static_cast<size_t>(in.laser_data_size()));
    for (comm_protocol::LaserData const& d : in.laser_data()) {
        auto scan = std::make_shared<algo::LaserItem>();
        scan->location = d.location();
        scan->timestamp = stamp;
        scan->scan.reserve(static_cast<size_t>(d.points_size()));
        scan->intensity.reserve(static_cast<size_t>(d.points_size()));
        for (comm_protocol::Point const& p : d.points()) {
            scan->scan.emplace_back(p.x(), p.y());
            scan->intensity.push_back(p.z());
        }
        out.push_back(std::move(scan));
    }
    return out;
}

}  // namespace

// Works on the exact type held, and the branch taken sets the single item of the envelope. A type
// not listed, an empty code map or an empty scan list returns false before bytes is touched.
bool SimulatorProto3::encode(VosVariant const& value, std::string* bytes) {
    comm_protocol::SimulateProtocol msg;
    if (CodeMap codes; value.GetData(codes)) {
        if (codes.empty()) return false;
        // The code's text is the map key, so each code appears once per message. No time stamp is
        // set for codes.
        for (auto const& [text, pose] : codes) putPose(pose, &(*msg.mutable_code_infos()->mutable_codes())[text]);
    } else if (value.IsType<ScanList>()) {
        if (!putScans(value.Data<ScanList>(), &msg)) return false;
    } else if (algo::RobotState s; value.GetData(s)) {
        putState(s, msg.mutable_odometry());
        msg.set_timestamp(s.timestamp);
    } else if (simulator::stSpeed s; value.GetData(s)) {
        // The id of the stSpeed is not written; the same holds for stPose, stShape and
        // stWheelSpeed below.
        msg.mutable_speed()->set_vx(s.speed.vx);
        msg.mutable_speed()->set_vy(s.speed.vy);
        msg.mutable_speed()->set_w(s.speed.w);
        msg.set_timestamp(static_cast<uint64_t>(s.timestamp));
    } else if (simulator::stPose p; value.GetData(p)) {
        putPose(p.pose, msg.mutable_pose());
        msg.set_timestamp(static_cast<uint64_t>(p.timestamp));
    } else if (simulator::stShape s; value.GetData(s)) {
        putShape(s.shape, msg.mutable_shape());
        msg.set_timestamp(static_cast<uint64_t>(s.timestamp));
    } else if (value.IsType<simulator::stSimulatorConfig>()) {
        auto const& c = value.Data<simulator::stSimulatorConfig>();
        putConfig(c, msg.mutable_conf());
        msg.set_timestamp(c.timestamp);
    } else if (simulator::stInitResponse r; value.GetData(r)) {
        // Only the vehicle number is sent. The response's time stamp is left out, and decode sets
        // it to 0.
        msg.mutable_conf_response()->set_vehicle_id(r.id);
    } else if (simulator::stWheelSpeed w; value.GetData(w)) {
        putWheels(w.wheels, msg.mutable_wheel_speed()->mutable_wheel_speed());
        // The wheel command keeps its stamp inside its own item and not on the envelope; decode
        // must read it from the same place.
        msg.mutable_wheel_speed()->set_timestamp(w.timestamp);
    } else if (WheelMap wheels; value.GetData(wheels)) {
        // Carries no time stamp. An empty map is encoded as well, so a sender that wants silence
        // for it must test beforehand.
        putWheels(wheels, msg.mutable_wheel_odometry()->mutable_wheel_odometry());
    } else {
        return false;
    }
    *bytes = msg.SerializeAsString();
    return true;
}

bool SimulatorProto3::decode(std::string const& bytes, VosVariant* value) {
    comm_protocol::SimulateProtocol msg;
    // Bytes that do not parse leave value untouched. An empty string can parse as an empty
    // message; it then has no item and ends in the default case.
    if (!msg.ParseFromString(bytes)) return false;
    uint64_t const stamp = msg.timestamp();
    switch (msg.Item_case()) {
        case comm_protocol::SimulateProtocol::kConf:
            *value = getConfig(msg.conf(), stamp);
            return true;
        case comm_protocol::SimulateProtocol::kConfResponse:
            *value = simulator::stInitResponse{msg.conf_response().vehicle_id(), 0};
            return true;
        case comm_protocol::SimulateProtocol::kSpeed: {
            // The id is not filled from the message; Simulator::on_data overwrites it with the
            // connection number.
            simulator::stSpeed s;
            s.speed = algo::RobotSpeed(msg.speed().vx(), msg.speed().vy(), msg.speed().w());
            s.timestamp = static_cast<int64_t>(stamp);
            *value = s;
            return true;
        }
        case comm_protocol::SimulateProtocol::kLaserDatas:
            *value = getScans(msg.laser_datas(), stamp);
            return true;
        case comm_protocol::SimulateProtocol::kOdometry: {
            algo::RobotState s = getState(msg.odometry());
            // getState leaves the stamp at zero, so it has to be added here from the envelope.
            s.timestamp = stamp;
            *value = s;
            return true;
        }
        case comm_protocol::SimulateProtocol::kCodeInfos: {
            CodeMap codes;
            // Copies the codes into a std::map, which gives the receiver a fixed order by text
            // whatever order the protobuf map yields.
            for (auto const& [text, pose] : msg.code_infos().codes()) codes[text] = getPose(pose);
            *value = codes;
            return true;
        }
        case comm_protocol::SimulateProtocol::kPose:
            *value = simulator::stPose{0, getPose(msg.pose()), static_cast<int64_t>(stamp)};
            return true;
        case comm_protocol::SimulateProtocol::kShape:
            *value = simulator::stShape{0, getShape(msg.shape()), static_cast<int64_t>(stamp)};
            return true;
        case comm_protocol::SimulateProtocol::kWheelSpeed:
            *value =
                simulator::stWheelSpeed{0, getWheels(msg.wheel_speed().wheel_speed()), msg.wheel_speed().timestamp()};
            return true;
        case comm_protocol::SimulateProtocol::kWheelOdometry:
            *value = getWheels(msg.wheel_odometry().wheel_odometry());
            return true;
        // Reached when no item is set, for instance when the sender used one this build does not
        // know; value keeps its old content.
        default:
            return false;
    }
}

}  // namespace comm
