/*
 * Translates rcs::RobotMessage records to serialized protobuf bytes and back. encode copies the
 * head, tests which type the content variant holds and lets the matching converter fill the wire
 * member of that kind. decode parses the bytes, switches on the member that is set and wraps the
 * record its converter filled. Points pass through writePoint and readPoint, and command lists
 * come in through readCommands, so both directions have to be changed together. The caller's
 * output is assigned only as the last step, after everything that can refuse the input.
 */
#include "yqCommunication/RCSv2Proto3.h"

#include <algorithm>
#include <cmath>

#include "proto/rcs.pb.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/CommLog.h"

namespace comm {

YQ_REGISTER_CODEC(RCSv2Proto3, "comm::RCSv2Proto3");

namespace {

using Notice = QMap<std::string, std::string>;

// The record keeps the coordinates in numbered members: value_2 travels as x, value_3 as y and
// value_4 as theta. A point with value_2 = 1.5 and value_3 = -2 goes out as x 1.5, y -2. The names
// give no hint when two of them are swapped, so check any change against readPoint.
void writePoint(rcs::TopologyPoint const& p, rcs_proto3::TopologyPoint* msg) {
    msg->set_name(p.name);
    msg->set_x(p.value_2);
    msg->set_y(p.value_3);
    msg->set_theta(p.value_4);
}

// Mirror of writePoint. It assigns all four members, so nothing of an earlier point survives in
// them; a point that was absent on the wire arrives with an empty name and zero coordinates.
void readPoint(rcs_proto3::TopologyPoint const& msg, rcs::TopologyPoint& p) {
    p.name = msg.name();
    p.value_2 = msg.x();
    p.value_3 = msg.y();
    p.value_4 = msg.theta();
}

// Shared by the stand-alone command message and by the commands of a task point. The resize fits
// the list to the message and the loop overwrites both members of each entry: a list of three read
// from a message with one command ends with that one, and a message without commands empties it.
void readCommands(rcs_proto3::RobotCommand const& msg, std::vector<rcs::RobotCommand::Command>& list) {
    list.resize(static_cast<size_t>(msg.command_size()));
    for (int i = 0; i < msg.command_size(); ++i) {
        list[i].int_1 = msg.command(i).command_type();
        list[i].params = msg.command(i).params();
    }
}

}  // namespace

// Fills msg in place. The setters replace, but the add_ calls append, so msg must hold no repeated
// entries on entry, as is the case for the new message that encode builds. A second call on the
// same msg would double the exception codes, materials and numbers.
void encode_rcs_proto3_heartbeat(rcs::HeartBeat const& record, rcs_proto3::HeartBeat* msg) {
    msg->set_connection_id(record.connection_id);
    // The mutable_ call creates the sub-message, so task info is present on the wire even when
    // task_id is empty.
    msg->mutable_task_info()->set_task_id(record.task_info.task_id);
    msg->mutable_task_info()->set_task_state(record.task_info.task_state);
    rcs::HeartBeat::NoumenonInfo const& body = record.noumenon_info;
    rcs_proto3::HeartBeat_NoumenonInfo* out = msg->mutable_noumenon_info();
    out->set_value_1(body.value_1);
    for (std::string const& code : body.exception_code) out->add_exception_code(code);
    out->set_number_3(body.int_3);
    out->mutable_velocity()->set_vx(body.velocity.value_1);
    out->mutable_velocity()->set_vy(body.velocity.value_2);
    out->mutable_velocity()->set_w(body.velocity.value_3);
    // Materials are appended in list order and read back by index, so entry i of the record is
    // entry i at the other end.
    for (rcs::HeartBeat::MaterialsInfo const& m : body.materials) {
        rcs_proto3::HeartBeat_NoumenonInfo_MaterialsInfo* entry = out->add_materials_info();
        for (std::string const& code : m.code) entry->add_code(code);
        entry->set_position(m.position);
        entry->set_info(m.info);
    }
    out->set_flag_6(body.flag_6);
    writePoint(body.location, out->mutable_location());
    out->set_number_8(body.int_8);
    algo::RobotShapeRect const& shape = body.robot_shape;
    rcs_proto3::HeartBeat_NoumenonInfo_RobotShape* s = out->mutable_robot_shape();
    s->set_front(shape.front);
    s->set_back(shape.back);
    s->set_left(shape.left);
    s->set_right(shape.right);
    // The radius is derived, not copied: the larger of each opposing pair of extents forms one
    // leg, which gives the distance from the origin to the farthest corner. Front 4, back 2, left
    // 3, right 1 gives hypot(4, 3) = 5. decode_rcs_proto3_heartbeat does not read it, so it has to
    // be computed anew for each heartbeat sent.
    s->set_radius(std::hypot(std::max(shape.front, shape.back), std::max(shape.left, shape.right)));
    for (int64_t v : body.longs_10) out->add_numbers_10(v);
    out->set_value_11(body.value_11);
    msg->set_device_info(record.device_info);
    msg->set_ip(record.ip);
    msg->set_number_6(record.int_6);
}

void encode_rcs_proto3_request(rcs::Request const& record, rcs_proto3::Request* msg) {
    msg->set_uuid(record.uuid);
    msg->set_number_2(record.int_2);
    msg->set_number_3(record.int_3);
}

// Points are appended in the record's order, so msg must have none on entry. A task without points
// still yields a valid message that carries just the task id.
void encode_rcs_proto3_robot_task(rcs::RobotTask const& record, rcs_proto3::RobotTask* msg) {
    msg->set_task_id(record.task_id);
    for (rcs::RobotTask::PointInfo const& p : record.points) {
        rcs_proto3::RobotTask_PointInfo* out = msg->add_point_info();
        out->set_flag_1(p.flag_1);
        out->set_value_2(p.value_2);
        out->set_value_3(p.value_3);
        writePoint(p.topovxlogy_point, out->mutable_topovxlogy_point());
        rcs::RobotTask::PointAttributes const& a = p.point_attributes;
        rcs_proto3::RobotTask_PointInfo_PointAttributes* attr = out->mutable_point_attributes();
        attr->set_number_1(a.int_1);
        attr->set_stop_dist(a.value_2);
        attr->set_flag_3(a.flag_3);
        attr->set_speed(a.value_4);
        attr->set_value_5(a.value_5);
        for (int32_t v : a.ints_6) attr->add_numbers_6(v);
        writePoint(a.nearest_point, attr->mutable_nearest_point());
        // The cast passes the number on unchanged and without a range check. Reading needs no
        // cast, because the wire enum converts to a number by itself.
        attr->set_point_type(static_cast<rcs_proto3::RobotTask_PointInfo_PointAttributes_PointType>(a.point_type));
        out->set_number_6(p.int_6);
        out->set_action_params(p.action_params);
        // Asking for mutable_command would already mark the sub-message as present, hence the test
        // first. For readCommands both forms mean the same: an absent sub-message gives an empty
        // list.
        if (!p.command.empty()) {
            rcs_proto3::RobotCommand* commands = out->mutable_command();
            for (rcs::RobotCommand::Command const& c : p.command) {
                rcs_proto3::RobotCommand_Command* entry = commands->add_command();
                entry->set_command_type(c.int_1);
                entry->set_params(c.params);
            }
        }
        out->set_flag_9(p.flag_9);
    }
}

void encode_rcs_proto3_task_control(rcs::TaskControl const& record, rcs_proto3::TaskControl* msg) {
    msg->set_task_id(record.task_id);
    msg->set_control_type(record.command);
}

void encode_rcs_proto3_task_control_response(rcs::TaskControlResponse const& record,
                                             rcs_proto3::TaskControlResponse* msg) {
    msg->set_task_id(record.task_id);
    msg->set_state(record.state);
}

void encode_rcs_proto3_notice(QMap<std::string, std::string> const& record, rcs_proto3::Notice* msg) {
    // Assigning through the index operator adds the key or replaces its value, so entries already
    // in msg under other keys would stay. The wire map keeps no order, so a receiver cannot rely
    // on the key order of the QMap.
    for (auto it = record.cbegin(); it != record.cend(); ++it) (*msg->mutable_notice())[it.key()] = it.value();
}

// msg is not const because the mutable_ accessors create a missing sub-message with default
// values. That spares a presence test for each one: a heartbeat without a velocity reads as 0, 0,
// 0. Members of record that are not assigned here keep what the caller had in them, which is why
// decode passes a new HeartBeat.
void decode_rcs_proto3_heartbeat(rcs_proto3::HeartBeat* msg, rcs::HeartBeat& record) {
    record.connection_id = msg->connection_id();
    record.device_info = msg->device_info();
    record.task_info.task_id = msg->mutable_task_info()->task_id();
    record.task_info.task_state = msg->mutable_task_info()->task_state();
    rcs_proto3::HeartBeat_NoumenonInfo* in = msg->mutable_noumenon_info();
    rcs::HeartBeat::NoumenonInfo& body = record.noumenon_info;
    body.value_1 = in->value_1();
    body.flag_6 = in->flag_6();
    readPoint(*in->mutable_location(), body.location);
    body.int_8 = in->number_8();
    body.velocity.value_1 = in->mutable_velocity()->vx();
    body.velocity.value_2 = in->mutable_velocity()->vy();
    body.velocity.value_3 = in->mutable_velocity()->w();
    rcs_proto3::HeartBeat_NoumenonInfo_RobotShape const& s = *in->mutable_robot_shape();
    // The wire carries a single rectangle, so the inner extents are set equal to the outer ones.
    // The shape is built apart and then replaces the record's shape as a whole, so no extent of an
    // earlier shape is mixed in.
    algo::RobotShapeRect shape;
    shape.fill_index = 0;
    shape.front = s.front();
    shape.back = s.back();
    shape.left = s.left();
    shape.right = s.right();
    shape.inner_front = s.front();
    shape.inner_back = s.back();
    shape.inner_left = s.left();
    shape.inner_right = s.right();
    body.robot_shape = shape;
    body.materials.resize(static_cast<size_t>(in->materials_info_size()));
    for (int i = 0; i < in->materials_info_size(); ++i) {
        rcs_proto3::HeartBeat_NoumenonInfo_MaterialsInfo const& m = in->materials_info(i);
        body.materials[i].code.assign(m.code().begin(), m.code().end());
        body.materials[i].position = m.position();
        body.materials[i].info = m.info();
    }
}

void decode_rcs_proto3_heartbeat_ack(rcs_proto3::HeartBeatAck* msg, rcs::HeartBeatAck& record) {
    record.long_1 = msg->beat_count();
    record.int_2 = msg->number_2();
    record.int_3 = msg->number_3();
}

// The resize drops surplus points, but those it keeps are overwritten only in the members assigned
// below. A record that is used again could therefore carry old values in the others; decode avoids
// this by passing a new RobotTask.
void decode_rcs_proto3_task(rcs_proto3::RobotTask* msg, rcs::RobotTask& record) {
    record.task_id = msg->task_id();
    record.points.resize(static_cast<size_t>(msg->point_info_size()));
    for (int i = 0; i < msg->point_info_size(); ++i) {
        rcs_proto3::RobotTask_PointInfo* in = msg->mutable_point_info(i);
        rcs::RobotTask::PointInfo& p = record.points[i];
        p.flag_1 = in->flag_1();
        p.value_2 = in->value_2();
        p.value_3 = in->value_3();
        readPoint(*in->mutable_topovxlogy_point(), p.topovxlogy_point);
        rcs_proto3::RobotTask_PointInfo_PointAttributes* attr = in->mutable_point_attributes();
        rcs::RobotTask::PointAttributes& a = p.point_attributes;
        a.int_1 = attr->number_1();
        a.value_2 = attr->stop_dist();
        a.flag_3 = attr->flag_3();
        a.value_4 = attr->speed();
        a.value_5 = attr->value_5();
        a.ints_6.assign(attr->numbers_6().begin(), attr->numbers_6().end());
        readPoint(*attr->mutable_nearest_point(), a.nearest_point);
        a.point_type = attr->point_type();
        a.path_extends = attr->path_extends();
        a.point_extends = attr->point_extends();
        a.int_11 = attr->number_11();
        p.int_6 = in->number_6();
        p.action_params = in->action_params();
        readCommands(*in->mutable_command(), p.command);
        p.flag_9 = in->flag_9();
    }
}

void decode_rcs_proto3_task_control(rcs_proto3::TaskControl* msg, rcs::TaskControl& record) {
    record.command = msg->control_type();
    // With an empty id the record gets a fixed text, so code behind this point sees a non-empty
    // task id. It can no longer tell an absent id from a peer that sent "task_control" itself.
    record.task_id = msg->task_id().empty() ? std::string("task_control") : msg->task_id();
    record.params = msg->params();
}

void decode_rcs_proto3_command(rcs_proto3::RobotCommand* msg, rcs::RobotCommand& record) {
    readCommands(*msg, record.commands);
}

void decode_rcs_proto3_response(rcs_proto3::RequestResponse* msg, rcs::RequestResponse& record) {
    record.uuid = msg->uuid();
    record.flag_2 = msg->result();
}

// The outer type is tested before Data is called, and the content type is tested the same way
// further down.
bool RCSv2Proto3::encode(VosVariant const& value, std::string* bytes) {
    if (bytes == nullptr || value.IsEmpty() || !value.IsType<rcs::RobotMessage>()) return false;
    rcs::RobotMessage const message = value.Data<rcs::RobotMessage>();
    rcs_proto3::RobotMessage msg;
    msg.set_robot_id(message.head.robot_id);
    msg.set_map_id(message.head.map_id);
    msg.set_sequence(message.head.sequence);
    if (!message.head.mac_address.empty()) msg.set_mac_address(message.head.mac_address);
    VosVariant const& content = message.content;
    if (content.IsEmpty()) return false;
    // The variant holds one type, so at most one branch matches. The mutable_ call in that branch
    // also selects the member that a receiver switches on; a Request with an empty uuid and zeros
    // is thus still recognized as a request.
    if (content.IsType<rcs::HeartBeat>()) {
        encode_rcs_proto3_heartbeat(content.Data<rcs::HeartBeat>(), msg.mutable_heart_beat());
    } else if (content.IsType<rcs::Request>()) {
        encode_rcs_proto3_request(content.Data<rcs::Request>(), msg.mutable_request());
    } else if (content.IsType<Notice>()) {
        // This kind is recognized by a container type and not by a record of its own: a content of
        // type QMap<std::string, std::string> goes out as a notice, whatever its keys are.
        encode_rcs_proto3_notice(content.Data<Notice>(), msg.mutable_notice());
    } else if (content.IsType<rcs::RobotTask>()) {
        encode_rcs_proto3_robot_task(content.Data<rcs::RobotTask>(), msg.mutable_robot_task());
    } else if (content.IsType<rcs::TaskControl>()) {
        encode_rcs_proto3_task_control(content.Data<rcs::TaskControl>(), msg.mutable_task_control());
    } else if (content.IsType<rcs::TaskControlResponse>()) {
        encode_rcs_proto3_task_control_response(content.Data<rcs::TaskControlResponse>(),
                                                msg.mutable_task_control_response());
    } else {
        // Kinds without an encoder end here, among them RobotCommand, RequestResponse and
        // HeartBeatAck, which the robot only receives.
        return false;
    }
    std::string out;
    // Serializing into a local string keeps the caller's bytes intact if this step fails.
    if (!msg.SerializeToString(&out)) return false;
    *bytes = std::move(out);
    return true;
}

bool RCSv2Proto3::decode(std::string const& bytes, VosVariant* value) {
    rcs_proto3::RobotMessage msg;
    if (!msg.ParseFromString(bytes)) {
        commLog(common::warn, "RCSv2PROTO3 decode : parse failed.");
        return false;
    }
    rcs::RobotMessage message;
    message.head.robot_id = msg.robot_id();
    message.head.map_id = msg.map_id();
    message.head.sequence = msg.sequence();
    // The kinds share a oneof, so at most one is set; if a frame carries several, the parser keeps
    // the last. Each case fills a new record and stores it under its own type, which is what a
    // receiver of the message has to test the content for.
    switch (msg.robot_message_case()) {
        case rcs_proto3::RobotMessage::kHeartBeat: {
            rcs::HeartBeat beat;
            decode_rcs_proto3_heartbeat(msg.mutable_heart_beat(), beat);
            message.content = VosVariant(beat);
            break;
        }
        case rcs_proto3::RobotMessage::kRobotTask: {
            rcs::RobotTask task;
            decode_rcs_proto3_task(msg.mutable_robot_task(), task);
            commLog(common::debug, "RCSv2PROTO3 decode : recv robot_task. id and pts: " + task.task_id + ", " +
                                       std::to_string(task.points.size()));
            message.content = VosVariant(task);
            break;
        }
        case rcs_proto3::RobotMessage::kTaskControl: {
            rcs::TaskControl control;
            decode_rcs_proto3_task_control(msg.mutable_task_control(), control);
            commLog(common::debug, "RCSv2PROTO3 decode : recv task_control.");
            message.content = VosVariant(control);
            break;
        }
        case rcs_proto3::RobotMessage::kRobotCommand: {
            rcs::RobotCommand command;
            decode_rcs_proto3_command(msg.mutable_robot_command(), command);
            message.content = VosVariant(command);
            break;
        }
        case rcs_proto3::RobotMessage::kRequestResponse: {
            rcs::RequestResponse response;
            decode_rcs_proto3_response(msg.mutable_request_response(), response);
            commLog(common::debug, "RCSv2PROTO3 decode : recv request_response.");
            message.content = VosVariant(response);
            break;
        }
        case rcs_proto3::RobotMessage::kHeartBeatAck: {
            rcs::HeartBeatAck ack;
            decode_rcs_proto3_heartbeat_ack(msg.mutable_heart_beat_ack(), ack);
            message.content = VosVariant(ack);
            break;
        }
        default:
            commLog(common::warn, "RCSv2PROTO3 decode : wrong package.");
            return false;
    }
    // A null value is accepted: the frame is still parsed and converted, and the result only tells
    // whether it would be taken.
    if (value != nullptr) *value = VosVariant(message);
    return true;
}

}  // namespace comm
