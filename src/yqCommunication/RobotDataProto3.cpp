/*
 * Converts between the robot's own structures and serialized comm_protocol::RobotData. encode
 * picks the member by the type in the variant, while decode turns three kinds of order into one
 * stTask, so that the receiver handles a single type; the field copying is left to transform2Pbf
 * and transformFromPbf. All refusals in decode share m_refusedLog, so a run of unparsable frames
 * can also hold back the lines about other refusals.
 */
#include "yqCommunication/RobotDataProto3.h"

#include "proto/robotdata.pb.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stRobotBase.h"
#include "yqCommon/stTask.h"
#include "yqCommon/stTaskResult.h"
#include "yqCommunication/CommLog.h"
#include "yqCommunication/PbfTransform.h"

namespace comm {

YQ_REGISTER_CODEC(RobotDataProto3, "comm::RobotDataProto3");

bool RobotDataProto3::encode(VosVariant const& value, std::string* bytes) {
    if (value.IsEmpty() || bytes == nullptr) return false;
    comm_protocol::RobotData msg;
    if (value.IsType<stTaskResult>()) {
        // The data type is set by hand beside the member and has to name the same kind, since
        // nothing here derives one from the other.
        msg.set_data_type(comm_protocol::RobotData_DataType_ROBOT_TASK_RESULT);
        transform2Pbf(msg.mutable_robot_task_result(), value.Data<stTaskResult>());
    } else if (value.IsType<stRobotBase>()) {
        msg.set_data_type(comm_protocol::RobotData_DataType_ROBOT_BASE);
        transform2Pbf(msg.mutable_robot_base(), value.Data<stRobotBase>());
    } else {
        return false;
    }
    std::string out;
    if (!msg.SerializeToString(&out)) return false;
    *bytes = std::move(out);
    return true;
}

bool RobotDataProto3::decode(std::string const& bytes, VosVariant* value) {
    comm_protocol::RobotData msg;
    if (!msg.ParseFromString(bytes)) {
        // Bytes from the fleet link that are no RobotData (cut, corrupt or another protocol): dropped.
        commLogLimited(m_refusedLog, common::warn,
                       "RobotDataProto3 decode : parse failed, " + std::to_string(bytes.size()) + " bytes dropped.");
        return false;
    }
    stTask task;
    switch (msg.robot_data_case()) {
        case comm_protocol::RobotData::kRobotTask:
            transformFromPbf(msg.robot_task(), &task);
            break;
        case comm_protocol::RobotData::kRelocate:
            // An absent pose would read as zeros, which look like an order to relocate to the
            // origin, so presence is tested before the conversion.
            if (!msg.relocate().has_reloc_pose()) {
                commLogLimited(m_refusedLog, common::warn,
                               "RobotDataProto3 decode : relocation without a pose dropped.");
                return false;
            }
            transformFromPbf(msg.relocate(), &task);
            break;
        case comm_protocol::RobotData::kSwitchMap:
            transformFromPbf(msg.switch_map(), &task);
            break;
        default:
            // The robot's own kinds, a message without a member, or a member of the wrong wire type
            // (kept by the parser as an unknown field).
            commLogLimited(m_refusedLog, common::warn, "RobotDataProto3 decode : message carries no order, dropped.");
            return false;
    }
    // Reached only with an order converted; a null value just skips the hand-over.
    if (value != nullptr) *value = VosVariant(task);
    return true;
}

}  // namespace comm
