#include "yqCommunication/DisplayProto3.h"

#include <memory>
#include <vector>

#include "proto/uidata.pb.h"
#include "yqCommon/ImagePackage.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stRobotBase.h"
#include "yqCommon/stTask.h"
#include "yqCommon/stTaskResult.h"
#include "yqCommunication/PbfTransform.h"
#include "yqCommunication/RCSRecords.h"

namespace comm {

YQ_REGISTER_CODEC(DisplayProto3, "comm::DisplayProto3");

namespace {

// Sets the one member of msg that stands for value; false when the link carries no such type.
bool fillDisplayDatagram(VosVariant const& value, comm_protocol::UiDatagram& msg) {
    if (value.IsEmpty()) return false;
    if (value.IsType<algo::RobotSpeed>()) {
        transform2Pbf(msg.mutable_control_speed(), value.Data<algo::RobotSpeed>());
    } else if (value.IsType<algo::RobotState>()) {
        transform2Pbf(msg.mutable_current_state(), value.Data<algo::RobotState>());
    } else if (value.IsType<std::shared_ptr<algo::LaserItem>>()) {
        transform2Pbf(msg.mutable_laser_scan(), value.Data<std::shared_ptr<algo::LaserItem>>());
    } else if (value.IsType<std::vector<algo::RobotState>>()) {
        transform2Pbf(msg.mutable_current_path(), value.Data<std::vector<algo::RobotState>>());
    } else if (value.IsType<stAutoConnectInfo>()) {
        stAutoConnectInfo const& info = value.Data<stAutoConnectInfo>();
        comm_protocol::UiOnline* online = msg.mutable_online_info();
        online->set_uuid(info.uuid);
        online->set_type(info.type);
        online->set_pattern(info.pattern);
        online->set_host(info.host);
        online->set_port(static_cast<int32_t>(info.port));
    } else if (value.IsType<std::string>()) {
        msg.mutable_heartbeat()->set_uuid(value.Data<std::string>());
    } else if (value.IsType<stRobotBase>()) {
        transform2Pbf(msg.mutable_robot_base(), value.Data<stRobotBase>());
    } else if (value.IsType<stTask>()) {
        stTask const& task = value.Data<stTask>();
        if (task.command == 1) {
            transform2Pbf(msg.mutable_relocate(), task);
        } else {
            transform2Pbf(msg.mutable_robot_task(), task);
        }
    } else if (value.IsType<stTaskResult>()) {
        transform2Pbf(msg.mutable_robot_task_result(), value.Data<stTaskResult>());
    } else if (value.IsType<valgo::ImagePackage>()) {
        transform2Pbf(msg.mutable_image(), value.Data<valgo::ImagePackage>());
    } else if (value.IsType<algo::PointCloudItem>()) {
        transform2Pbf(msg.mutable_pcloud(), value.Data<algo::PointCloudItem>());
    } else {
        return false;
    }
    return true;
}

template <class Record, class Message>
VosVariant displayRecordFrom(Message const& msg) {
    Record record;
    transformFromPbf(msg, &record);
    return VosVariant(record);
}

}  // namespace

bool DisplayProto3::encode(VosVariant const& value, std::string* bytes) {
    comm_protocol::UiDatagram msg;
    fillDisplayDatagram(value, msg);
    std::string out;
    msg.SerializeToString(&out);
    if (bytes != nullptr) *bytes = std::move(out);
    return true;
}

bool DisplayProto3::decode(std::string const& bytes, VosVariant* value) {
    comm_protocol::UiDatagram msg;
    if (!msg.ParseFromString(bytes)) return false;
    VosVariant out;
    switch (msg.Item_case()) {
        case comm_protocol::UiDatagram::kOnlineInfo: {
            comm_protocol::UiOnline const& online = msg.online_info();
            stAutoConnectInfo info;
            info.uuid = online.uuid();
            info.type = online.type();
            info.pattern = online.pattern();
            info.host = online.host();
            info.port = static_cast<uint16_t>(static_cast<uint32_t>(online.port()) & 0xFFFFu);
            out = VosVariant(info);
            break;
        }
        case comm_protocol::UiDatagram::kHeartbeat:
            out = VosVariant(msg.heartbeat().uuid());
            break;
        case comm_protocol::UiDatagram::kLaserScan: {
            auto scan = std::make_shared<algo::LaserItem>();
            scan->location = 1;
            transformFromPbf(msg.laser_scan(), &scan);
            out = VosVariant(scan);
            break;
        }
        case comm_protocol::UiDatagram::kControlSpeed:
            out = displayRecordFrom<algo::RobotSpeed>(msg.control_speed());
            break;
        case comm_protocol::UiDatagram::kCurrentState:
            out = displayRecordFrom<algo::RobotState>(msg.current_state());
            break;
        case comm_protocol::UiDatagram::kCurrentPath:
            out = displayRecordFrom<std::vector<algo::RobotState>>(msg.current_path());
            break;
        case comm_protocol::UiDatagram::kRobotBase:
            out = displayRecordFrom<stRobotBase>(msg.robot_base());
            break;
        case comm_protocol::UiDatagram::kRobotTask:
            out = displayRecordFrom<stTask>(msg.robot_task());
            break;
        case comm_protocol::UiDatagram::kRelocate:
            out = displayRecordFrom<stTask>(msg.relocate());
            break;
        case comm_protocol::UiDatagram::kRobotTaskResult:
            out = displayRecordFrom<stTaskResult>(msg.robot_task_result());
            break;
        case comm_protocol::UiDatagram::kRcsInfo: {
            stRCSInfo info;
            info.int_1 = 0;
            info.int_5 = 1;
            transformFromPbf(msg.rcs_info(), &info);
            out = VosVariant(info);
            break;
        }
        case comm_protocol::UiDatagram::kDataPool:
            out = displayRecordFrom<std::map<std::string, std::string>>(msg.data_pool());
            break;
        default:
            // Images and clouds only go out; an empty datagram carries nothing.
            return false;
    }
    if (value != nullptr) *value = std::move(out);
    return true;
}

void transformFromPbf(comm_protocol::DataPool const& msg, std::map<std::string, std::string>* pool) {
    for (auto const& pair : msg.kv_state()) pool->insert({pair.first, pair.second});
}

}  // namespace comm
