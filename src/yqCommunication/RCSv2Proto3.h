#pragma once
// comm::RCSv2Proto3: the codec of the second fleet-server protocol (protocol 7, pattern 2), and the
// converters between the rcs records (RCSRecords.h) and the rcs_proto3 wire messages.
//
// One frame is one serialized rcs_proto3::RobotMessage. Sent kinds: heartbeat, request, notice, task,
// task control, task control response. Received kinds: heartbeat, task, task control, command list,
// request response, heartbeat acknowledgement; a frame that does not parse ("RCSv2PROTO3 decode : parse
// failed.") or holds nothing or a kind the robot only sends ("RCSv2PROTO3 decode : wrong package.") is
// refused with a warn line under "comm". The head's MAC address is sent when set and never read back.
//
// What a round trip loses, by the protocol: a task's points lose path_extends, point_extends and int_11,
// a task control loses its params, a received heartbeat keeps only the members the robot reads (see
// decode_rcs_proto3_heartbeat).
//
// No state: any thread; each call builds its own message.

#include <QMap>

#include <string>

#include "yqCommunication/ProtocolCodec.h"
#include "yqCommunication/RCSRecords.h"

namespace rcs_proto3 {
class HeartBeat;
class HeartBeatAck;
class Request;
class RequestResponse;
class RobotTask;
class RobotCommand;
class TaskControl;
class TaskControlResponse;
class Notice;
}  // namespace rcs_proto3

namespace comm {

class RCSv2Proto3 : public ProtocolCodec {
public:
    RCSv2Proto3() = default;

    // True for an rcs::RobotMessage whose content is a kind the robot sends, with bytes replaced;
    // otherwise false, bytes untouched.
    bool encode(VosVariant const& value, std::string* bytes) override;
    // True for a message of a kind the robot receives, with value replaced by the rcs::RobotMessage;
    // otherwise false (logged), value untouched.
    bool decode(std::string const& bytes, VosVariant* value) override;
};

// Record to message: every member (the robot shape as front, back, left, right and
// hypot(max(front, back), max(left, right))).
void encode_rcs_proto3_heartbeat(rcs::HeartBeat const& record, rcs_proto3::HeartBeat* msg);
void encode_rcs_proto3_request(rcs::Request const& record, rcs_proto3::Request* msg);
// Task id and every point; the points' path_extends, point_extends and int_11 are not sent, and the
// command sub-message only when the point has commands.
void encode_rcs_proto3_robot_task(rcs::RobotTask const& record, rcs_proto3::RobotTask* msg);
// Task id and command; params are not sent.
void encode_rcs_proto3_task_control(rcs::TaskControl const& record, rcs_proto3::TaskControl* msg);
void encode_rcs_proto3_task_control_response(rcs::TaskControlResponse const& record,
                                             rcs_proto3::TaskControlResponse* msg);
void encode_rcs_proto3_notice(QMap<std::string, std::string> const& record, rcs_proto3::Notice* msg);

// Message to record. Absent sub-messages read as empty ones.
// Heartbeat: connection_id, device_info, task_info and of the body value_1, flag_6, location, int_8,
// velocity, materials and the shape (front, back, left, right, and the same four as inner extents);
// ip, int_6, exception_code, int_3, longs_10 and value_11 are not read.
void decode_rcs_proto3_heartbeat(rcs_proto3::HeartBeat* msg, rcs::HeartBeat& record);
void decode_rcs_proto3_heartbeat_ack(rcs_proto3::HeartBeatAck* msg, rcs::HeartBeatAck& record);
// Task id and every point with every member (number stays as it was).
void decode_rcs_proto3_task(rcs_proto3::RobotTask* msg, rcs::RobotTask& record);
// Command, params, and the task id ("task_control" when empty).
void decode_rcs_proto3_task_control(rcs_proto3::TaskControl* msg, rcs::TaskControl& record);
void decode_rcs_proto3_command(rcs_proto3::RobotCommand* msg, rcs::RobotCommand& record);
void decode_rcs_proto3_response(rcs_proto3::RequestResponse* msg, rcs::RequestResponse& record);

}  // namespace comm
