#include "yqCommunication/GlimpseProto3.h"

#include <memory>
#include <tuple>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "proto/glimpse.pb.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqCommon/stTaskResult.h"
#include "yqCommunication/PbfTransform.h"

namespace comm {
namespace {

YQ_REGISTER_CODEC(GlimpseProto3, "comm::GlimpseProto3");

using GlimpseDockTuple = std::tuple<int, algo::RobotState>;
using GlimpseScan = std::shared_ptr<algo::LaserItem>;

// Pose and speed; the state's time goes to the envelope, the message's own time fields stay 0.
void glimpsePutState(algo::RobotState const& s, comm_protocol::RobotState* out) {
    out->mutable_pose()->set_x(s.x);
    out->mutable_pose()->set_y(s.y);
    out->mutable_pose()->set_theta(s.theta);
    out->mutable_speed()->set_vx(s.vx);
    out->mutable_speed()->set_vy(s.vy);
    out->mutable_speed()->set_w(s.w);
}

// Pose, speed and the envelope's time; location type 0, blind mode off.
algo::RobotState glimpseGetState(comm_protocol::RobotState const& s, uint64_t stamp) {
    algo::RobotState out;
    out.x = s.pose().x();
    out.y = s.pose().y();
    out.theta = s.pose().theta();
    out.vx = s.speed().vx();
    out.vy = s.speed().vy();
    out.w = s.speed().w();
    out.timestamp = stamp;
    return out;
}

void glimpsePutScan(algo::LaserItem const& scan, comm_protocol::LaserData* out) {
    out->set_location(scan.location);
    out->set_timestamp(static_cast<int64_t>(scan.timestamp));
    out->mutable_points()->Reserve(static_cast<int>(scan.scan.size()));
    for (size_t i = 0; i < scan.scan.size(); ++i) {
        comm_protocol::Point* p = out->add_points();
        p->set_x(scan.scan[i].x);
        p->set_y(scan.scan[i].y);
        // Every scan of the system carries one intensity per point; a shorter list reads 0.
        p->set_z(i < scan.intensity.size() ? scan.intensity[i] : 0.0);
    }
}

GlimpseScan glimpseGetScan(comm_protocol::LaserData const& in) {
    auto scan = std::make_shared<algo::LaserItem>();
    scan->location = in.location();
    scan->timestamp = static_cast<uint64_t>(in.timestamp());
    scan->scan.reserve(static_cast<size_t>(in.points_size()));
    scan->intensity.reserve(static_cast<size_t>(in.points_size()));
    for (comm_protocol::Point const& p : in.points()) {
        scan->scan.emplace_back(p.x(), p.y());
        scan->intensity.push_back(p.z());
    }
    return scan;
}

}  // namespace

bool GlimpseProto3::encode(VosVariant const& value, std::string* bytes) {
    comm_protocol::visoLocationProtol msg;
    if (value.IsType<visLocation::relocation>()) {
        auto const& r = value.Data<visLocation::relocation>();
        comm_protocol::relocation* m = msg.mutable_reloc();
        m->set_id(r.reserved);
        m->set_timestamp(r.timestamp);
        m->set_name(r.name);
        m->set_x(r.x);
        m->set_y(r.y);
        m->set_theta(r.theta);
        m->set_success(r.success);
        msg.set_timestamp(r.timestamp);
    } else if (value.IsType<visLocation::pose>()) {
        auto const& p = value.Data<visLocation::pose>();
        comm_protocol::pose* m = msg.mutable_pose();
        m->set_id(p.reserved);
        m->set_timestamp(p.timestamp);
        m->set_x(p.x);
        m->set_y(p.y);
        m->set_theta(p.theta);
        m->set_valid(p.flag);
        msg.set_timestamp(p.timestamp);
    } else if (value.IsType<visLocation::exception>()) {
        auto const& e = value.Data<visLocation::exception>();
        comm_protocol::exception* m = msg.mutable_exce();
        m->set_id(e.reserved);
        m->set_timestamp(e.timestamp);
        m->set_description(e.description);
        m->set_code(e.level);
        m->set_module_name(e.module_name);
        msg.set_timestamp(e.timestamp);
    } else if (value.IsType<visLocation::mapChange>()) {
        auto const& c = value.Data<visLocation::mapChange>();
        comm_protocol::mapChange* m = msg.mutable_mapc();
        m->set_id(c.reserved);
        m->set_timestamp(c.timestamp);
        m->set_change(c.flag);
        m->set_mapname(c.mapName);
        m->set_module_name(c.module_name);
        msg.set_timestamp(c.timestamp);
    } else if (value.IsType<algo::RobotState>()) {
        auto const& s = value.Data<algo::RobotState>();
        glimpsePutState(s, msg.mutable_state());
        msg.set_timestamp(s.timestamp);
    } else if (value.IsType<algo::orientedpoint<double, double>>()) {
        auto const& p = value.Data<algo::orientedpoint<double, double>>();
        msg.mutable_laserpose()->set_x(p.x);
        msg.mutable_laserpose()->set_y(p.y);
        msg.mutable_laserpose()->set_theta(p.theta);
    } else if (value.IsType<visLocation::location>()) {
        auto const& l = value.Data<visLocation::location>();
        comm_protocol::Locate* m = msg.mutable_locate();
        comm_protocol::RobotPoseWithCov* c = m->mutable_current_state();
        c->set_x(l.pose.x);
        c->set_y(l.pose.y);
        c->set_theta(l.pose.theta);
        c->set_noise_x(l.pose.cov[0]);
        c->set_noise_y(l.pose.cov[1]);
        c->set_noise_theta(l.pose.cov[2]);
        m->set_flag(l.status);
        m->set_timestamp(l.timestamp);
        m->set_id(l.reserved);
    } else if (value.IsType<GlimpseScan>()) {
        GlimpseScan const& scan = value.Data<GlimpseScan>();
        if (!scan) return false;
        glimpsePutScan(*scan, msg.mutable_laser_data());
    } else if (value.IsType<unsigned int>()) {
        msg.set_lift_height(value.Data<unsigned int>());
    } else if (value.IsType<GlimpseDockTuple>()) {
        auto const& [kind, state] = value.Data<GlimpseDockTuple>();
        glimpsePutState(state, kind == 0 ? msg.mutable_dock_state() : msg.mutable_dock_target());
        msg.set_timestamp(state.timestamp);
    } else if (value.IsType<stTask>()) {
        transform2Pbf(msg.mutable_robot_task(), value.Data<stTask>());
    } else if (value.IsType<stTaskResult>()) {
        transform2Pbf(msg.mutable_robot_task_result(), value.Data<stTaskResult>());
    } else if (value.IsType<QRDetectorResult>()) {
        transform2Pbf(msg.mutable_qr_detect_result(), value.Data<QRDetectorResult>());
    } else {
        return false;
    }
    *bytes = msg.SerializeAsString();
    return true;
}

bool GlimpseProto3::decode(std::string const& bytes, VosVariant* value) {
    comm_protocol::visoLocationProtol msg;
    if (!msg.ParseFromString(bytes)) return false;
    uint64_t const stamp = msg.timestamp();
    switch (msg.item_case()) {
        case comm_protocol::visoLocationProtol::kReloc: {
            comm_protocol::relocation const& m = msg.reloc();
            visLocation::relocation r;
            r.reserved = m.id();
            r.timestamp = m.timestamp();
            r.name = m.name();
            r.x = m.x();
            r.y = m.y();
            r.theta = m.theta();
            r.success = m.success();
            *value = r;
            return true;
        }
        case comm_protocol::visoLocationProtol::kPose: {
            comm_protocol::pose const& m = msg.pose();
            visLocation::pose p;
            p.reserved = m.id();
            p.timestamp = m.timestamp();
            p.x = m.x();
            p.y = m.y();
            p.theta = m.theta();
            p.flag = m.valid();
            *value = p;
            return true;
        }
        case comm_protocol::visoLocationProtol::kExce: {
            comm_protocol::exception const& m = msg.exce();
            visLocation::exception e;
            e.reserved = m.id();
            e.timestamp = m.timestamp();
            e.description = m.description();
            e.level = m.code();
            e.module_name = m.module_name();
            *value = e;
            return true;
        }
        case comm_protocol::visoLocationProtol::kMapc: {
            comm_protocol::mapChange const& m = msg.mapc();
            visLocation::mapChange c;
            c.reserved = m.id();
            c.timestamp = m.timestamp();
            c.flag = m.change();
            c.mapName = m.mapname();
            c.module_name = m.module_name();
            *value = c;
            return true;
        }
        case comm_protocol::visoLocationProtol::kState:
            *value = glimpseGetState(msg.state(), stamp);
            return true;
        case comm_protocol::visoLocationProtol::kLaserpose:
            *value =
                algo::orientedpoint<double, double>(msg.laserpose().x(), msg.laserpose().y(), msg.laserpose().theta());
            return true;
        case comm_protocol::visoLocationProtol::kLocate: {
            comm_protocol::Locate const& m = msg.locate();
            visLocation::location l;
            l.pose.x = m.current_state().x();
            l.pose.y = m.current_state().y();
            l.pose.theta = m.current_state().theta();
            l.pose.cov[0] = m.current_state().noise_x();
            l.pose.cov[1] = m.current_state().noise_y();
            l.pose.cov[2] = m.current_state().noise_theta();
            l.status = m.flag();
            l.timestamp = m.timestamp();
            l.reserved = m.id();
            *value = l;
            return true;
        }
        case comm_protocol::visoLocationProtol::kLaserData:
            *value = glimpseGetScan(msg.laser_data());
            return true;
        case comm_protocol::visoLocationProtol::kLiftHeight:
            *value = static_cast<unsigned int>(msg.lift_height());
            return true;
        case comm_protocol::visoLocationProtol::kDockState:
            *value = GlimpseDockTuple(0, glimpseGetState(msg.dock_state(), stamp));
            return true;
        case comm_protocol::visoLocationProtol::kDockTarget:
            *value = GlimpseDockTuple(1, glimpseGetState(msg.dock_target(), stamp));
            return true;
        case comm_protocol::visoLocationProtol::kRobotTask: {
            stTask task;
            transformFromPbf(msg.robot_task(), &task);
            *value = task;
            return true;
        }
        case comm_protocol::visoLocationProtol::kRobotTaskResult: {
            stTaskResult result;
            transformFromPbf(msg.robot_task_result(), &result);
            *value = result;
            return true;
        }
        case comm_protocol::visoLocationProtol::kQrDetectResult: {
            QRDetectorResult result;
            transformFromPbf(msg.qr_detect_result(), &result);
            *value = result;
            return true;
        }
        default:
            return true;
    }
}

}  // namespace comm
