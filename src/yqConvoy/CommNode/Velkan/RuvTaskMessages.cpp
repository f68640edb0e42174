// Task messages of the dispatch system decoded into task records: option words, conversions, and the
// decoders of the move, arc, control and charge families.
#include "yqConvoy/CommNode/Velkan/RuvTaskMessages.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "yqConvoy/CommNode/Velkan/RuvTasks.h"
#include "yqConvoy/CommNode/Velkan/RuvWire.h"

namespace convoy {

// Turns a raw datagram into a RuvTaskDecode holding a task record, the reply type, a key, flags
// and log lines, all returned by value. decodeTaskMessage finds the decoder for the message type,
// in two tables first and then in a switch, and gives it a RuvBody over the bytes. The decoder
// returns either a refusal with its log line or a filled record; some families log a wrong length
// and decode all the same. Shared helpers convert option words, poses and stop distances. Nothing
// is sent or queued here.
std::uint16_t RuvBody::u16(std::size_t at) const { return static_cast<std::uint16_t>(u8(at) << 8 | u8(at + 1)); }

std::uint32_t RuvBody::u32(std::size_t at) const {
    // Each byte is widened to 32 unsigned bits before the shift. Without the cast it would be
    // promoted to int, and a first byte of 0x80 or more would be shifted into the sign bit.
    return static_cast<std::uint32_t>(u8(at)) << 24 | static_cast<std::uint32_t>(u8(at + 1)) << 16 |
           static_cast<std::uint32_t>(u8(at + 2)) << 8 | static_cast<std::uint32_t>(u8(at + 3));
}

std::string RuvBody::text(std::size_t at, std::size_t width) const {
    std::string out;
    // The text ends at the first zero byte or after width bytes, so a field that fills its whole
    // width needs no terminator: 'A', 'B', 0, 'C' with width 4 gives "AB".
    for (std::size_t i = 0; i < width; ++i) {
        std::uint8_t const c = u8(at + i);
        if (c == 0) break;
        out += static_cast<char>(c);
    }
    return out;
}

void RuvBody::copy(std::size_t at, char* out, std::size_t width) const {
    // Unlike text(), this copies all width bytes, zeros and whatever follows them included, and
    // adds no terminator. The target must have room for width characters.
    for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<char>(u8(at + i));
}

namespace {

// The disabled-sensor table: bit of option word 0, sensor code; walked in ascending bit order.
struct RuvSensorBit {
    std::uint32_t bit;
    std::int32_t code;
};
// The rows whose bits are in kRuvNotSensorBits (codes 51, 54, 53, 56, 72 and 75) are skipped by
// isDisableSensor, so those codes do not reach its list. The row order becomes the order of the
// codes in the text.
constexpr RuvSensorBit kRuvSensorBits[] = {
    {0x0001, 1},  {0x0002, 2},  {0x0004, 4},  {0x0008, 7},  {0x0010, 8},  {0x0020, 9},  {0x0040, -20}, {0x0080, -1},
    {0x0100, -2}, {0x0200, 51}, {0x0400, 54}, {0x0800, 53}, {0x1000, 56}, {0x2000, -9}, {0x4000, 72},  {0x8000, 75},
};
// IO-sensor and lamp bits have decoders of their own.
constexpr std::uint32_t kRuvNotSensorBits = 0x0200 | 0x0400 | 0x0800 | 0x1000 | 0x4000 | 0x8000;

std::string ruvStreamed(double value) {
    // The default stream format keeps six significant digits, so 1234.567 becomes "1234.57". That
    // is enough for the log lines that use it; keys go through ruvFixed instead.
    std::ostringstream out;
    out << value;
    return out.str();
}

void ruvNote(RuvTaskDecode& out, common::LogLevel level, std::string text) {
    // The last member is false here and true in ruvTaskLine, which also fixes the level at info.
    // Lines are kept in the order they are added.
    out.lines.push_back({level, std::move(text), false});
}

void ruvTaskLine(RuvTaskDecode& out, std::string text) { out.lines.push_back({common::info, std::move(text), true}); }

RuvTaskDecode ruvRefused(common::LogLevel level, std::string text) {
    // A refusal starts from a fresh record, so nothing decoded earlier gets out with it; the reply
    // type and the queue flag keep their defaults. Decoders must therefore make their refusing
    // checks before they rely on a partly filled record.
    RuvTaskDecode out;
    out.refused = true;
    ruvNote(out, level, std::move(text));
    return out;
}

// The end of the target pose: a datagram shorter than this names no target and is refused.
constexpr std::size_t kRuvTargetEnd = 72;

RuvTaskDecode ruvTooShortForTarget(char const* what, std::size_t size) {
    // The limit of 72 is the end of the four theta bytes that start at 68. A datagram of 71 bytes
    // is refused with both numbers in the text, and one of 72 passes this check.
    return ruvRefused(common::error, std::string(what) + " refused: " + std::to_string(size) +
                                         " bytes end before the target pose (" + std::to_string(kRuvTargetEnd) +
                                         " bytes needed)");
}

// The common block of the move messages (bytes 32 to 195).
struct RuvCommonBlock {
    std::uint16_t taskId;
    std::uint8_t subTaskId;
    std::uint8_t moveType;
    std::uint16_t bigTaskType;
    std::uint8_t audio;
    std::int32_t x, y, theta;
    std::uint8_t accurateGrade;
    std::uint16_t distanceAccurate;
    std::uint32_t angleAccurate;
    std::int32_t speed;
    std::int32_t finalX, finalY;
    // Raw wire values; ruvStopDistance restores the sign and converts them to metres.
    std::uint16_t stop[4];
    // Word 0 carries the bits decoded into sensors and lamp. Word 1 is not interpreted here: it is
    // logged, stored and made part of some keys.
    std::uint32_t customDef[2];
};

RuvCommonBlock ruvCommonBlock(RuvBody const& body) {
    // The callers have checked no more than that the target pose is present. For a short datagram
    // the fields behind byte 71, such as the speed at 84 or the option words at 180, therefore
    // depend on what RuvBody returns past the end.
    RuvCommonBlock b{};
    b.taskId = body.u16(36);
    b.subTaskId = body.u8(38);
    b.moveType = body.u8(39);
    b.bigTaskType = body.u16(40);
    b.audio = body.u8(44);
    b.x = body.i32(60);
    b.y = body.i32(64);
    b.theta = body.i32(68);
    b.accurateGrade = body.u8(73);
    b.distanceAccurate = body.u16(74);
    b.angleAccurate = body.u32(76);
    b.speed = body.i32(84);
    b.finalX = body.i32(112);
    b.finalY = body.i32(116);
    // The four distances are adjacent 16-bit values at 124, 126, 128 and 130.
    for (std::size_t i = 0; i < 4; ++i) b.stop[i] = body.u16(124 + 2 * i);
    b.customDef[0] = body.u32(180);
    b.customDef[1] = body.u32(184);
    return b;
}

// The four stop distances into the task, each logged at debug level after its label (the families log
// them under different labels).
void ruvStopDistances(RuvTaskDecode& out, RuvCommonBlock const& b, char const* label = "停障距离") {
    for (std::size_t i = 0; i < 4; ++i) {
        double const metres = ruvStopDistance(b.stop[i]);
        ruvNote(out, common::debug, label + std::to_string(i) + " " + ruvStreamed(metres));
        out.task.stop_distance[i] = metres;
    }
}

// Ids, kinds, target and speed of the common block, as the path and self-check families take them.
void ruvMoveFields(RUV::RcsTaskInfo& task, RuvCommonBlock const& b) {
    task.task_id = b.taskId;
    task.sub_task_id = b.subTaskId;
    // The record holds this value signed, whereas keys and log lines print the unsigned wire
    // value: 40000 is stored as -25536 and printed as 40000.
    task.big_task_type = static_cast<std::int16_t>(b.bigTaskType);
    task.move_type = b.moveType;
    task.target = ruvPose(b.x, b.y, b.theta);
    // The speed is kept twice, as the exact wire integer and in metres. The second goes through a
    // float like the pose coordinates.
    task.speed.x_mm = b.speed;
    task.speed.x = ruvMetresThroughFloat(b.speed);
}

void ruvOptions(RuvTaskDecode& out, RuvCommonBlock const& b, int lampState, bool ioSensors) {
    ruvNote(out, common::info, optionWordsLine(b.customDef));
    out.task.disable_sensor = isDisableSensor(b.customDef);
    // use_io_sensors appends to the list it is given, which is still empty because each decoder
    // starts a new task. The charge decoder passes false and so leaves the list empty whatever the
    // bits say.
    if (ioSensors) use_io_sensors(b.customDef, out.task.use_io_sensor);
    out.task.laser_lamp = laserLampControl(b.customDef, lampState);
    out.task.custom_def = {b.customDef[0], b.customDef[1]};
}

std::string ruvTargetText(RUV::RobotPoseExtern const& pose) {
    // Coordinates are in metres and the angle in radians, not in wire units: a target of (1500,
    // -2000, 90000) is printed as "1.5 -2 1.5708".
    return ruvStreamed(pose.x) + " " + ruvStreamed(pose.y) + " " + ruvStreamed(pose.theta);
}

// ---- line moves ------------------------------------------------------------------------------------

enum class RuvLineKind { kEmpty, kLift, kDown };

// One row ties a request type to its reply, its task type and the kind that selects the branches
// in ruvLineMove.
struct RuvLineMember {
    std::uint16_t type;
    std::uint16_t reply;
    RuvLineKind kind;
    std::int32_t taskType;
};
// decodeTaskMessage and taskMessageTypes both walk this table, so a new row is dispatched and
// listed without another edit.
constexpr RuvLineMember kRuvLineMembers[] = {
    {EMPTY_LINE_MOVE, EMPTY_LINE_MOVE_REPLY, RuvLineKind::kEmpty, RUV::TaskType::EmptyLineMoveTask},
    {LIFT_SHELF_MOVE_REQ, LIFT_SHELF_MOVE_REPLY, RuvLineKind::kLift, RUV::TaskType::FullLineMove},
    {DOWN_SHELF_MOVE_REQ, DOWN_SHELF_MOVE_REPLY, RuvLineKind::kDown, RUV::TaskType::DropSelfAndMove},
};

RuvTaskDecode ruvLineMove(RuvLineMember const& member, std::uint32_t messageId, RuvBody const& body, int lampState) {
    std::size_t const size = body.size();
    if (size < kRuvTargetEnd) return ruvTooShortForTarget("line move", size);
    RuvTaskDecode out;
    out.replyType = member.reply;
    out.queue = true;
    // A wrong length is logged but not refused once the target pose is complete. Two lengths are
    // right for the empty move; the longer one adds a final angle at 192.
    if (member.kind == RuvLineKind::kEmpty && size != 192 && size != 212) {
        ruvNote(out, common::error,
                "数据大小校验错误,EmptyLineMoveV2结构体大小:192,收到的数据大小" + std::to_string(size));
    } else if (member.kind != RuvLineKind::kEmpty && size != 292) {
        std::string const what =
            member.kind == RuvLineKind::kLift ? "举升货架叠加载货运动控制" : "下放货架叠加空车运动";
        ruvNote(out, member.kind == RuvLineKind::kLift ? common::info : common::error,
                what +
                    ",数据大小校验错误,CombineMoveReq 结构体大小：180 CombineMoveReqV2 结构体大小: 292,收到的数据大小" +
                    std::to_string(size));
    }
    RuvCommonBlock const b = ruvCommonBlock(body);
    RUV::RcsTaskInfo& task = out.task;
    if (member.kind == RuvLineKind::kEmpty) ruvNote(out, common::info, "audio:" + std::to_string(b.audio));
    // The set-down move skips this block, so its stop distances, option fields, move type and big
    // task type keep the record's defaults.
    if (member.kind != RuvLineKind::kDown) {
        ruvStopDistances(out, b);
        ruvOptions(out, b, lampState, true);
        task.move_type = b.moveType;
        task.big_task_type = static_cast<std::int16_t>(b.bigTaskType);
    }
    if (member.kind == RuvLineKind::kEmpty) {
        // The third value exists just in the 212-byte layout; in another length byte 192 is not
        // read as an angle and 0 is stored. It is the wire value divided by 1000, so 90000 gives
        // 90, while target.theta is in radians.
        task.final_target = {b.finalX / 1000.0, b.finalY / 1000.0, size == 212 ? body.i32(192) / 1000.0 : 0.0};
    }
    task.type = member.taskType;
    task.task_id = b.taskId;
    task.sub_task_id = b.subTaskId;
    task.target = ruvPose(b.x, b.y, b.theta);
    task.speed.x_mm = b.speed;
    task.speed.x = ruvMetresThroughFloat(b.speed);
    task.audio = b.audio;
    // The shelf fields are read for all three kinds because the text below is built before the
    // switch. They are stored in the task only for the two shelf kinds.
    std::int32_t const moveAngle = body.i32(260);
    std::int32_t const shelfAngle = body.i32(264);
    std::string const shelfId = body.text(220, 32);
    if (member.kind != RuvLineKind::kEmpty) {
        task.shelf_adjust_type = body.u8(254);
        task.shelf_move_angle = moveAngle;
        task.shelf_angle = shelfAngle;
    }
    std::string const moveTarget = "\n move target:(" + std::to_string(b.x) + "," + std::to_string(b.y) + "," +
                                   std::to_string(b.theta) + ") ,shelf move target(车身):" + std::to_string(moveAngle) +
                                   ",shelf target(地图):" + std::to_string(shelfAngle);
    switch (member.kind) {
        case RuvLineKind::kEmpty:
            ruvTaskLine(
                out,
                "收到直线运动任务v2.0 messageId:" + std::to_string(messageId) + ",task_id:" + std::to_string(b.taskId) +
                    ",sub_task_id:" + std::to_string(b.subTaskId) + ",move_type" + std::to_string(b.moveType) +
                    ",distance_accurate:" + std::to_string(b.distanceAccurate) +
                    ",agv_angle_accurate:" + std::to_string(static_cast<std::int32_t>(b.angleAccurate)) +
                    ",task_accurate_grade:" + std::to_string(b.accurateGrade) +
                    ",big_task_type:" + std::to_string(b.bigTaskType) + "\nspeed" + std::to_string(b.speed) +
                    "custom_def:" + std::to_string(static_cast<std::int32_t>(b.customDef[0])) +
                    " target_pose:" + ruvTargetText(task.target) + ", final_x:" + ruvStreamed(task.final_target[0]) +
                    ", final_y:" + ruvStreamed(task.final_target[1]) +
                    ", final_theta:" + ruvStreamed(task.final_target[2]));
            break;
        case RuvLineKind::kLift:
            // The record gets the raw 32 bytes of the id. The log line uses the text up to the
            // first zero byte, with unprintable characters escaped.
            body.copy(220, task.shelf_id.data(), task.shelf_id.size());
            // makeTaskId works from the task, so the key has to be built after the fields above
            // are set. With angles 90000 and 0 and option words 1 and 0, the part added here is
            // "_90000_0_custom_def(1_0)". The other two kinds set no key.
            out.key = makeTaskId(task) + "_" + std::to_string(moveAngle) + "_" + std::to_string(shelfAngle) +
                      "_custom_def(" + std::to_string(static_cast<std::int32_t>(b.customDef[0])) + "_" +
                      std::to_string(static_cast<std::int32_t>(b.customDef[1])) + ")";
            ruvTaskLine(out, "---收到举升货架叠加载货运动控制  messageId:" + std::to_string(messageId) + ",task_id:" +
                                 std::to_string(b.taskId) + ",sub_task_id:" + std::to_string(b.subTaskId) + moveTarget +
                                 ",shelf id:" + ruvPrintable(shelfId) + ",adjust_type: " +
                                 std::to_string(task.shelf_adjust_type) + ",move_type:" + std::to_string(b.moveType) +
                                 ",big_task_type:" + std::to_string(b.bigTaskType));
            break;
        case RuvLineKind::kDown:
            ruvTaskLine(out, "---下放货架叠加空车运动控制请求 messageId:" + std::to_string(messageId) + moveTarget);
            break;
    }
    return out;
}

// ---- arc moves -------------------------------------------------------------------------------------

constexpr std::size_t kRuvArcCountAt = 192;
// Room for eight points of 36 bytes follows, so the point area ends at 484.
constexpr std::size_t kRuvArcPointsAt = 196;
constexpr std::size_t kRuvArcPointSize = 36;
constexpr unsigned kRuvArcMaxPoints = 8;

RuvTaskDecode ruvArcMove(bool lifted, std::uint32_t messageId, RuvBody const& body) {
    std::size_t const size = body.size();
    if (size < kRuvTargetEnd) return ruvTooShortForTarget("arc move", size);
    unsigned const count = body.u8(kRuvArcCountAt);
    // The layout holds eight points; a larger count is refused before it is answered.
    if (count > kRuvArcMaxPoints) {
        return ruvRefused(common::error, "圆弧转弯中间点个数超过8,实际数量:" + std::to_string(count));
    }
    // Points are demanded only as far as the count says: 3 points need 196 + 3 * 36 = 304 bytes.
    // With a count of 0 the target pose is enough, and a datagram of 72 bytes is accepted.
    std::size_t const needed = count == 0 ? kRuvTargetEnd : kRuvArcPointsAt + kRuvArcPointSize * count;
    if (size < needed) {
        return ruvRefused(common::error, "arc move refused: " + std::to_string(count) + " points need " +
                                             std::to_string(needed) + " bytes, " + std::to_string(size) + " arrived");
    }
    RuvTaskDecode out;
    out.replyType = lifted ? LIFT_SHELF_ARC_MOVE_REPLY : EMPTY_ARC_MOVE_REPLY;
    out.queue = true;
    RuvCommonBlock const b = ruvCommonBlock(body);
    ruvNote(out, common::info,
            std::string(lifted ? "handle_LIFT_SHELF_ARC_MOVE_REQ_EX" : "EMPTY_ARC_MOVE") +
                " update agv speed:" + std::to_string(b.speed));
    RUV::RcsTaskInfo& task = out.task;
    task.type = lifted ? RUV::TaskType::FullArcMoveTask : RUV::TaskType::EmptyArcMoveTask;
    task.sub_task_id = b.subTaskId;
    task.task_id = b.taskId;
    task.big_task_type = static_cast<std::int16_t>(b.bigTaskType);
    task.audio = b.audio;
    task.target = ruvPose(b.x, b.y, b.theta);
    task.move_type = b.moveType;
    ruvNote(out, common::info, "非固定圆弧转弯中间点：" + std::to_string(count));
    for (unsigned i = 0; i < count; ++i) {
        // Point 2 starts at 196 + 72 = 268, with x at 268, y at 272 and the angle at 276. The
        // remaining 24 bytes of each point are not read.
        std::size_t const at = kRuvArcPointsAt + kRuvArcPointSize * i;
        RUV::RobotPoseExtern const point = ruvPose(body.i32(at), body.i32(at + 4), body.i32(at + 8));
        ruvTaskLine(
            out, std::string(lifted ? "arc point: " : "arc point:") + std::to_string(i) + " " + ruvTargetText(point));
        task.arc_points.push_back(point);
    }
    // The shelf fields lie behind the room for all eight points, so their offsets do not move with
    // the count.
    if (lifted) {
        std::int32_t const moveAngle = body.i32(552);
        std::int32_t const targetAngle = body.i32(556);
        task.shelf_adjust_type = body.u8(546);
        task.shelf_move_angle = moveAngle;
        task.shelf_angle = targetAngle;
        // The underscore at the end belongs to the key: angles 90000 and 0 add "_90000_0_". An
        // unloaded arc move gets no key.
        out.key = makeTaskId(task) + "_" + std::to_string(moveAngle) + "_" + std::to_string(targetAngle) + "_";
        ruvTaskLine(
            out, "---举升货架叠加载货弧线运动控制请求 messageId:" + std::to_string(messageId) +
                     ",task_id:" + std::to_string(b.taskId) + ",sub_task_id:" + std::to_string(b.subTaskId) +
                     "\n target_pose:" + ruvTargetText(task.target) + ",shelf move_angle:" + std::to_string(moveAngle) +
                     ",shelf target_angle:" + std::to_string(targetAngle) +
                     ",shelf ID:" + ruvPrintable(body.text(512, 32)) + ",move_type:" + std::to_string(b.moveType) +
                     ",big_task_type:" + std::to_string(b.bigTaskType));
    } else {
        ruvTaskLine(out, "---收到空车弧线运动任务 messageId:" + std::to_string(messageId) +
                             ",task_id:" + std::to_string(b.taskId) + ",sub_task_id:" + std::to_string(b.subTaskId) +
                             "big_task_type:" + std::to_string(b.bigTaskType) +
                             " move_type:" + std::to_string(b.moveType));
    }
    return out;
}

// ---- task control requests -------------------------------------------------------------------------

struct RuvControlMember {
    // A row adds to the request, reply and task types the texts and the log level of its command,
    // so one decoder serves all four. The receipt text ends where the message id is appended.
    std::uint16_t type;
    std::uint16_t reply;
    std::int32_t taskType;
    common::LogLevel refusalLevel;
    char const* refusal;
    char const* receipt;
};
constexpr std::size_t kRuvControlSize = 40;
RuvControlMember const kRuvControlMembers[] = {
    {PAUSE_CONTROLLER, PAUSE_CONTROLLER_REPLY, RUV::TaskType::PauseTask, common::info, "收到暂停任务失败,字段不合法",
     "收到暂停任务，消息id:"},
    {CANCEL_PAUSE, CANCEL_PAUSE_REPLY, RUV::TaskType::StopPauseTask, common::info, "收到取消暂停任务失败,字段不合法",
     "收到取消暂停任务，消息id:"},
    {CANCEL_TASK, CANCEL_TASK_REPLY, RUV::TaskType::CancelTask, common::error, "处理取消当前任务指令失败,字段不合法",
     "收到取消当前任务指令，消息id:"},
    {STOP_AGV, STOP_AGV_REPLY, RUV::TaskType::StopTask, common::error, "处理停车任务指令失败,字段不合法",
     "收到停车任务指令，消息id:"},
};

RuvTaskDecode ruvControl(RuvControlMember const& member, std::uint32_t messageId, RuvBody const& body,
                         unsigned long threadHandle, std::uint64_t unique) {
    std::size_t const size = body.size();
    bool const stop = member.type == STOP_AGV;
    RuvTaskDecode out;
    if (size != kRuvControlSize) {
        // Pause, cancel-pause and cancel are refused when the length is not 40. Past this line
        // they have the full 40 bytes, while a stop can have any length.
        if (!stop) return ruvRefused(member.refusalLevel, member.refusal);
        // A stop is never lost to a length fault: it is logged and carried out with what arrived.
        ruvNote(
            out, member.refusalLevel,
            std::string(member.refusal) + " (" + std::to_string(size) + " bytes), the robot is stopped all the same");
    }
    out.replyType = member.reply;
    out.queue = true;
    // Cancelling a pause is the one command of the four that is not marked urgent, and the one
    // that gets a key below.
    out.urgent = member.type != CANCEL_PAUSE;
    out.throughStop = stop;
    RUV::RcsTaskInfo& task = out.task;
    task.type = member.taskType;
    // These checks matter for the stop, which may be short. The 16-bit id needs bytes 36 and 37,
    // the sub-task id byte 38: a stop of 38 bytes has a task id but keeps the default sub-task id,
    // and one of 37 bytes keeps both defaults.
    if (size >= 38) task.task_id = body.u16(36);
    if (size >= 39) task.sub_task_id = body.u8(38);
    if (member.type == CANCEL_PAUSE) {
        // The thread handle and the caller's unique number are added to the ids, so a repeated
        // request for the same task can get a key of its own.
        out.key = "RUV_" + RUV::TaskType::toString(task.type) + "_" + std::to_string(task.task_id) + "_" +
                  std::to_string(task.sub_task_id) + "_" + std::to_string(threadHandle) + ":" + std::to_string(unique);
    }
    ruvTaskLine(out, member.receipt + std::to_string(messageId) + ",任务id:" + std::to_string(task.task_id) +
                         ",子任务id:" + std::to_string(task.sub_task_id));
    return out;
}

// ---- charge action ---------------------------------------------------------------------------------

constexpr std::size_t kRuvChargeSize = 204;

RuvTaskDecode ruvCharge(std::uint32_t messageId, RuvBody const& body, int lampState) {
    std::size_t const size = body.size();
    if (size < kRuvTargetEnd) return ruvTooShortForTarget("charge action", size);
    RuvTaskDecode out;
    out.replyType = CHARGE_ACTION_REPLY;
    out.queue = true;
    // The length is logged and the message still decoded. The last field read, the address at 200
    // to 203, ends exactly at the full 204 bytes.
    if (size != kRuvChargeSize) {
        ruvNote(out, common::error, "充电任务结构体不符合,实际结构体大小:204,下发结构体大小:" + std::to_string(size));
    }
    RuvCommonBlock const b = ruvCommonBlock(body);
    RUV::RcsTaskInfo& task = out.task;
    ruvStopDistances(out, b);
    // The false argument leaves the IO sensor list unfilled for a charge action.
    ruvOptions(out, b, lampState, false);
    std::uint16_t const chargeAct = body.u16(192);
    // The charge time appears in the log line but is not stored in the task.
    std::uint16_t const chargeTime = body.u16(194);
    std::uint32_t const chargeIp = body.u32(200);
    task.audio = b.audio;
    task.task_id = b.taskId;
    task.move_type = b.moveType;
    task.sub_task_id = b.subTaskId;
    task.target = ruvPose(b.x, b.y, b.theta);
    task.type = RUV::TaskType::ChargeTask;
    task.charge_act = chargeAct;
    ruvTaskLine(out, "ip:" + std::to_string(chargeIp));
    task.charge_ip = parseChargeIp(chargeIp);
    // The address text must be set before the key, which contains it. An action of exactly 1 is
    // written as start_charge and any other value as stop_charge, while task.charge_act keeps the
    // number as received.
    out.key = "RUV_" + RUV::TaskType::toString(task.type) + "_" + std::to_string(b.taskId) + "_" +
              std::to_string(b.subTaskId) + "_charge_ip(" + task.charge_ip + ")_action_type(" +
              (chargeAct == 1 ? "start_charge)" : "stop_charge)") + "_big_task_type(" + std::to_string(b.bigTaskType) +
              ")" + "_move_type(" + std::to_string(b.moveType) + ")";
    ruvTaskLine(out, "收到充电任务  messageId:" + std::to_string(messageId) + ",task_id:" + std::to_string(b.taskId) +
                         ",sub_task_id:" + std::to_string(b.subTaskId) + ",move_type" + std::to_string(b.moveType) +
                         ",distance_accurate:" + std::to_string(b.distanceAccurate) +
                         ",agv_angle_accurate:" + std::to_string(static_cast<std::int32_t>(b.angleAccurate)) +
                         ",task_accurate_grade:" + std::to_string(b.accurateGrade) +
                         ",charge_act:" + std::to_string(chargeAct) + ",charge_time:" + std::to_string(chargeTime) +
                         ",charge_ip:" + task.charge_ip + ",big_task_type:" + std::to_string(b.bigTaskType));
    return out;
}

// ---- shelf lift, set-down and forced lift -----------------------------------------------------------

constexpr std::size_t kRuvShelfSize = 292;
constexpr std::size_t kRuvForceSize = 40;

RuvTaskDecode ruvShelf(bool lift, std::uint32_t messageId, RuvBody const& body) {
    std::size_t const size = body.size();
    // The length is strict here: unlike the line moves, a shelf task of another size is refused,
    // so the reads up to byte 267 below stay inside the datagram.
    if (size != kRuvShelfSize) {
        return ruvRefused(lift ? common::error : common::info,
                          std::string(lift ? "举升货架" : "下放货架") +
                              ",数据大小校验错误,ShelfTaskReq 结构体大小：180 ShelfTaskReqV2 结构体大小:" +
                              (lift ? "" : " ") + "292,收到的数据大小" + std::to_string(size));
    }
    RuvTaskDecode out;
    out.replyType = lift ? SHELF_LIFT_REPLY : SHELF_DOWN_REPLY;
    out.queue = true;
    RUV::RcsTaskInfo& task = out.task;
    task.type = lift ? RUV::TaskType::ShelfLoad : RUV::TaskType::ShelfUnLoad;
    task.task_id = body.u16(36);
    task.sub_task_id = body.u8(38);
    task.move_type = body.u8(39);
    task.big_task_type = static_cast<std::int16_t>(body.u16(40));
    body.copy(220, task.shelf_id.data(), task.shelf_id.size());
    task.shelf_adjust_type = body.u8(254);
    // Set-down ends here with ids, shelf id and adjustment type. The target, shelf angle, shelf
    // type and key that follow are filled in for the lift alone.
    if (!lift) {
        ruvTaskLine(out, "下放货架请求,task_id:" + std::to_string(task.task_id) + ",sub_task_id:" +
                             std::to_string(task.sub_task_id) + ",move_type:" + std::to_string(task.move_type) +
                             ",货架调整类型:" + std::to_string(task.shelf_adjust_type));
        return out;
    }
    std::int32_t const x = body.i32(60);
    std::int32_t const y = body.i32(64);
    std::int32_t const theta = body.i32(68);
    std::int32_t const shelfTheta = body.i32(264);
    task.shelf_angle = shelfTheta;
    task.shelf_type = body.u8(252);
    task.target = ruvPose(x, y, theta);
    // The key ends with the shelf angle as received, so the same task and sub-task with another
    // angle gets a different key.
    out.key = "RUV_" + RUV::TaskType::toString(task.type) + "_" + std::to_string(task.task_id) + "_" +
              std::to_string(task.sub_task_id) + "_" + std::to_string(shelfTheta);
    ruvTaskLine(out,
                "收到举升任务 messageId:" + std::to_string(messageId) + "shelfId:" + ruvPrintable(body.text(220, 32)) +
                    ",task_id:" + std::to_string(task.task_id) + ",sub_task_id:" + std::to_string(task.sub_task_id) +
                    ",x:" + std::to_string(x) + ",y:" + std::to_string(y) + ",theta:" + std::to_string(theta) +
                    ",shelf theta:" + std::to_string(shelfTheta) + ",big_task_type:" + std::to_string(body.u16(40)) +
                    ",shelf_type:" + std::to_string(task.shelf_type) + ",move_type:" + std::to_string(task.move_type) +
                    ",货架调整类型:" + std::to_string(task.shelf_adjust_type));
    return out;
}

RuvTaskDecode ruvForceShelf(std::uint32_t messageId, RuvBody const& body, std::int32_t vehicleKind) {
    std::size_t const size = body.size();
    if (size != kRuvForceSize) {
        return ruvRefused(
            common::error,
            "强制下放货架,数据大小校验错误,ForceShelfTaskReq 结构体大小：40,收到的数据大小" + std::to_string(size));
    }
    // Command 0 lifts and 1 lowers. The height read next goes into the log line but not into the
    // task.
    std::uint8_t const cmd = body.u8(36);
    std::uint16_t const height = body.u16(38);
    // Checked before the reply: a command that is neither up nor down is not acknowledged.
    if (cmd > 1) {
        return ruvRefused(common::error, "未知的强制强制下放/举升命令 cmd:" + std::to_string(cmd));
    }
    RuvTaskDecode out;
    out.replyType = replyTypeOf(FORCE_SHELF_DOWN_REQ);
    out.queue = true;
    ruvTaskLine(out, "强制下放/举升货架请求v2 cmd：" + std::to_string(cmd) + ",hegith:" + std::to_string(height));
    RUV::RcsTaskInfo& task = out.task;
    // The task id is derived from the message id, of which the low 16 bits are kept: message
    // 0x00012345 becomes task 0x2345.
    task.task_id = static_cast<std::uint16_t>(messageId & 0xFFFF);
    bool const up = cmd == 0;
    ruvTaskLine(out, up ? "强制举升命令" : "强制下放命令");
    task.type = up ? RUV::TaskType::ForceLiftUp : RUV::TaskType::ForceLiftDown;
    // Just this vehicle kind gets a value in extra, 150 for up and 4 for down; for the others
    // extra stays as the new record has it.
    if (vehicleKind == kRuvStackerForklift) task.extra = QVariant(up ? 150 : 4);
    return out;
}

// ---- rollers ---------------------------------------------------------------------------------------

constexpr std::size_t kRuvRollerSize = 208;

RuvTaskDecode ruvRollers(std::uint32_t messageId, RuvBody const& body) {
    std::size_t const size = body.size();
    if (size != kRuvRollerSize) {
        return ruvRefused(common::error, "滚筒控制,数据大小校验错误,RollerControl 结构体大小：208,收到的数据大小" +
                                             std::to_string(size));
    }
    RuvTaskDecode out;
    out.replyType = ROLLER_CONTROL_REPLY;
    out.queue = true;
    std::int32_t const x = body.i32(60);
    std::int32_t const y = body.i32(64);
    std::int32_t const theta = body.i32(68);
    ruvTaskLine(out, "---收到滚筒控制的目标点信息 x_coordinate:" + std::to_string(x) +
                         " y_coordinate: " + std::to_string(y) + " target_direction: " + std::to_string(theta));
    RUV::RcsTaskInfo& task = out.task;
    task.type = RUV::TaskType::RollerControl;
    task.task_id = body.u16(36);
    task.sub_task_id = body.u8(38);
    task.target = ruvPose(x, y, theta);
    for (std::size_t i = 0; i < 4; ++i) {
        // Each roller takes four bytes, of which the first two are used: roller 2 has its action
        // at 200 and its position at 201.
        std::uint8_t const action = body.u8(192 + 4 * i);
        std::uint8_t const pos = body.u8(193 + 4 * i);
        ruvTaskLine(out, "滚筒控制,action[" + std::to_string(i) + "]:" + std::to_string(action) +
                             " pos:" + std::to_string(pos));
        RUV::RcsTaskInfo::RollerInfo entry;
        entry.action = action;
        // An action above 2 is logged and stored as 3 instead of being dropped. The list thus
        // always holds four entries, and an entry's index is the roller's index in the message.
        if (action > 2) {
            ruvNote(out, common::error, "未知的滚筒动作");
            entry.action = 3;
        }
        entry.pos = pos;
        task.roller_actions.push_back(entry);
    }
    return out;
}

// ---- shelf detection and manual confirmation ---------------------------------------------------------

constexpr std::size_t kRuvManualConfirmSize = 84;
// The limit works out as 2147483 * 1000 = 2147483000, below the 32-bit maximum of 2147483647; one
// second more would exceed it.
constexpr std::int32_t kRuvMaxConfirmSeconds = 2147483;  // times 1000 still fits 32 bits

RuvTaskDecode ruvDetectShelf(std::uint32_t messageId, RuvBody const& body) {
    std::size_t const size = body.size();
    if (size < kRuvTargetEnd) return ruvTooShortForTarget("shelf detection", size);
    RuvTaskDecode out;
    out.replyType = DETECTE_SHELF_REPLY;
    out.queue = true;
    RuvCommonBlock const b = ruvCommonBlock(body);
    std::uint16_t const detectType = body.u16(192);
    std::uint8_t const timeOut = body.u8(194);
    ruvTaskLine(out, "---收到探测货架指令 messageId:" + std::to_string(messageId) + ",task_id:" +
                         std::to_string(b.taskId) + ",sub_task_id:" + std::to_string(b.subTaskId) + ",move_type" +
                         std::to_string(b.moveType) + ",distance_accurate:" + std::to_string(b.distanceAccurate) +
                         ",agv_angle_accurate:" + std::to_string(static_cast<std::int32_t>(b.angleAccurate)) +
                         ",task_accurate_grade:" + std::to_string(b.accurateGrade) +
                         " speed:" + std::to_string(b.speed) + ",big_task_type:" + std::to_string(b.bigTaskType) +
                         ",detecte_type:" + std::to_string(detectType) + " time_out time:" + std::to_string(timeOut));
    RUV::RcsTaskInfo& task = out.task;
    task.type = RUV::TaskType::DetecteShelf;
    task.task_id = b.taskId;
    task.sub_task_id = b.subTaskId;
    // The byte is stored unscaled, 0 to 255, whereas the manual confirmation stores its seconds
    // multiplied by 1000 in the same field.
    task.time_out = timeOut;
    task.probe_type = detectType;
    task.target = ruvPose(b.x, b.y, b.theta);
    task.speed.x_mm = b.speed;
    task.speed.x = ruvMetresThroughFloat(b.speed);
    return out;
}

RuvTaskDecode ruvManualConfirm(RuvBody const& body) {
    std::size_t const size = body.size();
    if (size != kRuvManualConfirmSize) {
        return ruvRefused(common::error,
                          "人工确认任务,数据大小校验错误,期待大小:84,收到的数据大小:" + std::to_string(size));
    }
    // Read as signed, so a wire value of 0x80000000 or more shows up as negative and is refused
    // below.
    std::int32_t const seconds = body.i32(60);
    // Checked before the reply: milliseconds of a longer or negative time-out do not fit the record.
    if (seconds < 0 || seconds > kRuvMaxConfirmSeconds) {
        return ruvRefused(common::error, "manual confirmation refused: time-out " + std::to_string(seconds) +
                                             " s outside 0 to " + std::to_string(kRuvMaxConfirmSeconds));
    }
    RuvTaskDecode out;
    out.replyType = MANUAL_CONFIRM_REPLY;
    out.queue = true;
    RUV::RcsTaskInfo& task = out.task;
    task.type = RUV::TaskType::ManualConfirm;
    task.task_id = body.u16(36);
    task.sub_task_id = body.u8(38);
    // The audio byte is at 43 in this message, not at 44 as in the common block, so ruvCommonBlock
    // cannot be used for it.
    task.audio = body.u8(43);
    // Seconds become milliseconds, 30 giving 30000. The range check above is what keeps this
    // product from overflowing.
    task.time_out = seconds * 1000;
    ruvTaskLine(out,
                "收到人工确认任务,超时时间:" + std::to_string(seconds) + " task_id:" + std::to_string(task.task_id));
    out.key = "RUV_" + RUV::TaskType::toString(task.type) + "_" + std::to_string(task.task_id) + "_" +
              std::to_string(task.sub_task_id);
    return out;
}

// ---- navigation switch and precision ------------------------------------------------------------------

constexpr std::size_t kRuvStartPoseEnd = 52;
constexpr std::size_t kRuvPrecisionSize = 40;

std::string ruvTwoChars(RuvBody const& body, std::size_t at) {
    std::string text;
    // Both bytes are kept even when one is zero, unlike RuvBody::text: 'A' and 0 are shown as
    // "A\x00".
    text += static_cast<char>(body.u8(at));
    text += static_cast<char>(body.u8(at + 1));
    return ruvPrintable(text);
}

RuvTaskDecode ruvSwitchNavigation(std::uint32_t messageId, RuvBody const& body) {
    std::uint8_t const kind = body.u8(36);
    // Checked before the reply: only floor-code (0) and laser (1) navigation exist.
    if (kind > 1) return ruvRefused(common::error, "navigation switch refused, unknown kind:" + std::to_string(kind));
    // The start pose occupies bytes 40 to 51 and goes into the task, so laser navigation needs 52
    // bytes. For floor-code navigation there is no length check, as the fields behind the kind are
    // only logged.
    if (kind == 1 && body.size() < kRuvStartPoseEnd) {
        return ruvRefused(common::error, "navigation switch refused: " + std::to_string(body.size()) +
                                             " bytes end before the start pose (" + std::to_string(kRuvStartPoseEnd) +
                                             " bytes needed)");
    }
    RuvTaskDecode out;
    out.replyType = SWITCH_NAVIAGTION_REPLY;
    out.queue = true;
    RUV::RcsTaskInfo& task = out.task;
    task.sub_task_id = 0;
    RUV_FSM::params_switch_navigation params;
    if (kind == 0) {
        // The mode number is the reverse of the wire kind: kind 0 sets 1, and kind 1 sets 0 in the
        // other branch. The two kinds also arrange bytes 40 and up differently, so the offsets are
        // not interchangeable.
        params.location_mode = 1;
        ruvTaskLine(out, "---收到切换导航方式，消息id:" + std::to_string(messageId) + ",切换到二维码导航,strCode:" +
                             ruvTwoChars(body, 42) + ",x_code_distance:" + std::to_string(body.i32(44)) +
                             ",y_code_distance:" + std::to_string(body.i32(48)) + ",target_map_empty_prec:" +
                             std::to_string(body.u8(40)) + ",target_map_load_prec:" + std::to_string(body.u8(41)));
    } else {
        params.location_mode = 0;
        std::int32_t const x = body.i32(40);
        std::int32_t const y = body.i32(44);
        std::int32_t const angle = body.i32(48);
        task.target = ruvPose(x, y, angle);
        ruvTaskLine(out, "收到切换导航方式，消息id:" + std::to_string(messageId) + ",切换到slam导航,地码类型:" +
                             ruvTwoChars(body, 54) + ",target_map_empty_prec:" + std::to_string(body.u8(52)) +
                             ",target_map_load_prec:" + std::to_string(body.u8(53)) +
                             ",init_x_coordinate:" + std::to_string(x) + ",init_y_coordinate:" + std::to_string(y) +
                             ",init_angle:" + std::to_string(angle) +
                             " task_info.target_pose:" + ruvTargetText(task.target));
        // Taken from the converted target, so the pose is in metres and radians, not in wire
        // units.
        params.relocation_pose = {task.target.x, task.target.y, task.target.theta};
    }
    task.type = RUV::TaskType::SwitchNavigation;
    task.aux_code = 0;
    // The QVariant holds a copy of params, so both branches must have finished filling it by now;
    // a later change to params would not reach the task.
    task.extra = QVariant::fromValue(params);
    return out;
}

RuvTaskDecode ruvPrecision(RuvBody const& body) {
    std::size_t const size = body.size();
    if (size != kRuvPrecisionSize) {
        return ruvRefused(common::error, "数据大小校验错误，MSG_SEND_AGV_BASE_CAPA_REQ结构体大小:40,收到的数据大小:" +
                                             std::to_string(size));
    }
    RuvTaskDecode out;
    std::uint8_t const empty = body.u8(36);
    std::uint8_t const loaded = body.u8(37);
    // This message sets precisions and creates no task: the queue flag, the reply type and the key
    // stay at their defaults.
    out.setsPrecision = true;
    // One wire step counts as 3, so a byte of 4 gives 12.0. The log line shows the byte and the
    // product side by side.
    out.emptyMovePrecision = 3.0 * empty;
    out.loadedMovePrecision = 3.0 * loaded;
    ruvNote(out, common::info,
            "收到设备能力集数据，空车移动精度:" + std::to_string(empty) + " " + std::to_string(3 * empty) +
                " 载货移动精度:" + std::to_string(loaded) + " " + std::to_string(3 * loaded));
    return out;
}

// ---- environmental monitoring ---------------------------------------------------------------------------

constexpr std::size_t kRuvMonitoringSize = 148;

RuvTaskDecode ruvMonitoring(std::uint32_t messageId, RuvBody const& body) {
    std::size_t const size = body.size();
    RuvTaskDecode out;
    out.replyType = ENVIRONMENTAL_MONITORING_REPLY;
    out.queue = true;
    // The length is logged and nothing is refused, not even a datagram that ends before the ids.
    if (size != kRuvMonitoringSize) {
        ruvNote(
            out, common::error,
            "数据大小校验错误,MSG_ENVIRONMENTAL_MONITORING_REQ结构体大小:148,收到的数据大小" + std::to_string(size));
    }
    RUV::RcsTaskInfo& task = out.task;
    task.type = RUV::TaskType::EnviromentalMonitoring;
    task.task_id = body.u16(36);
    task.sub_task_id = body.u8(38);
    RUV_FSM::enviromental_monitoring_param& param = task.eniromental_param;
    param.monitoring_type = body.u32(60);
    param.monitoring_count = body.u32(64);
    param.monitoring_time = body.u32(68);
    // The name is kept at a constant 64 characters. The replacement below exchanges as many zeros
    // as the name is long, so "P1" is followed by 62 zero characters, which ruvPrintable shows as
    // \x00 in the log.
    param.point_name.assign(64, '\0');
    std::string const name = body.text(84, 64);
    param.point_name.replace(0, name.size(), name);
    out.key = "RUV_" + RUV::TaskType::toString(task.type) + "_" + std::to_string(task.task_id) + "_" +
              std::to_string(task.sub_task_id) + "_monitoring_type_" + std::to_string(param.monitoring_type);
    ruvTaskLine(out, "收到环境侦测任务 messageId:" + std::to_string(messageId) + "task_id:" +
                         std::to_string(task.task_id) + ",sub_task_id:" + std::to_string(task.sub_task_id) +
                         ",monitoring_type:" + std::to_string(param.monitoring_type) +
                         ",monitoring_count:" + std::to_string(param.monitoring_count) + ",monitoring_time:" +
                         std::to_string(param.monitoring_time) + ",point_name:" + ruvPrintable(param.point_name));
    return out;
}

// ---- complex paths (segments) ------------------------------------------------------------------------

constexpr std::size_t kRuvSegmentsAt = 196;
// Five segments of 96 bytes from 196 on end at 676, where the fork fields or the self-check type
// begin. Within a segment, ten points of 8 bytes from offset 16 fill it to the end.
constexpr std::size_t kRuvSegmentSize = 96;
constexpr std::size_t kRuvSegments = 5;
constexpr std::size_t kRuvSegmentPoints = 10;

enum class RuvPathKind { kEmpty, kFull, kEmptyFork, kFullFork };

struct RuvPathMember {
    RuvPathKind kind;
    std::uint16_t reply;
    std::int32_t taskType;
    // The 0 that stands for "none" cannot match by accident, because ruvComplexPath has by then
    // refused datagrams shorter than 72 bytes.
    std::size_t lengths[2];  // accepted lengths (0: none)
    char const* sizeText;
    // Used only for the log text; the lengths above decide whether a size is accepted without a
    // message.
    std::size_t layoutLength;
    char const* separator;
    common::LogLevel sizeLevel;
    char const* segmentLabel;
};
// decodeTaskMessage picks a row by computed index, not by searching, so the order matters: empty,
// full, empty fork, full fork. A row inserted in between would send messages to the wrong layout.
RuvPathMember const kRuvPathMembers[] = {
    {RuvPathKind::kEmpty,
     COMPLEX_PATH_REPLY,
     RUV::TaskType::ComplexPath,
     {704, 724},
     "处理复杂路径控制,数据大小校验错误,ComplexPath 结构体大小：",
     704,
     ",收到的数据大小",
     common::error,
     "path_type:"},
    {RuvPathKind::kFull,
     COMPLEX_PATH_FULL_REPLY,
     RUV::TaskType::ComplexPathFull,
     {776, 0},
     "处理载货复杂路径控制,数据大小校验错误,ComplexPathFull 结构体大小：",
     776,
     ",收到的数据大小",
     common::info,
     "path type:"},
    {RuvPathKind::kEmptyFork,
     COMPLEX_PATH_REPLY,
     RUV::TaskType::ComplexPath,
     {708, 0},
     "处理堆垛叉车空车相关指令,数据大小校验错误,CombineMoveReqLift结构体大小:",
     708,
     ",收到数据大小:",
     common::error,
     "path_type:"},
    {RuvPathKind::kFullFork,
     COMPLEX_PATH_FULL_REPLY,
     RUV::TaskType::ComplexPathFullForkLift,
     {708, 0},
     "处理堆垛叉车载货复杂路径控制,数据大小校验错误,CombineMoveReqLift 结构体大小：",
     708,
     ",收到的数据大小",
     common::info,
     "path type:"},
};

std::string ruvFixed(double value) {
    char text[64];
    // Always six decimals, so 1.5 becomes "1.500000". Keys compare as text, and changing this
    // format would change each key that contains a coordinate.
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// The five segments of a path; `key` (when given) grows by the segment types and, unless move type 9,
// the used points.
std::vector<RUV_FSM::sComplexPath> ruvSegments(RuvTaskDecode& out, RuvBody const& body, char const* label,
                                               std::string* key, bool withPoints) {
    std::vector<RUV_FSM::sComplexPath> segments;
    // All five segments are returned, those without points included, so the result's index is the
    // segment's index in the message.
    for (std::size_t i = 0; i < kRuvSegments; ++i) {
        std::size_t const at = kRuvSegmentsAt + kRuvSegmentSize * i;
        RUV_FSM::sComplexPath segment;
        segment.type = body.u8(at + 4);
        segment.max_speed = body.u16(at) / 1000.0;
        ruvTaskLine(out, label + std::to_string(segment.type) + " max_speed:" + ruvStreamed(segment.max_speed));
        // Type and points of a segment follow each other in the key: type 1 with one point at
        // (1500, 2000) adds "Type_:1_(1.500000,2.000000)".
        if (key != nullptr) *key += "Type_:" + std::to_string(segment.type) + "_";
        for (std::size_t p = 0; p < kRuvSegmentPoints; ++p) {
            // For segment 1 and point 2 the segment starts at 292, so x is read at 292 + 16 + 16 =
            // 324 and y at 328.
            std::int32_t const x = body.i32(at + 16 + 8 * p);
            std::int32_t const y = body.i32(at + 20 + 8 * p);
            double const xm = ruvMetresThroughFloat(x);
            double const ym = ruvMetresThroughFloat(y);
            ruvTaskLine(out, "bezier point:" + ruvStreamed(xm) + " " + ruvStreamed(ym) + " 0");
            // A slot with a raw 0 in either coordinate is passed over after it has been logged: it
            // enters neither the segment nor the key. The test uses the wire integers, so no
            // rounding plays a part.
            if (x == 0 || y == 0) continue;
            segment.path_point.push_back({xm, ym, 0.0});
            if (key != nullptr && withPoints) *key += "(" + ruvFixed(xm) + "," + ruvFixed(ym) + ")";
        }
        segments.push_back(segment);
    }
    return segments;
}

RuvTaskDecode ruvComplexPath(RuvPathMember const& member, std::uint32_t messageId, RuvBody const& body, int lampState) {
    std::size_t const size = body.size();
    if (size < kRuvTargetEnd) return ruvTooShortForTarget("complex path", size);
    RuvTaskDecode out;
    out.replyType = member.reply;
    out.queue = true;
    bool const fork = member.kind == RuvPathKind::kEmptyFork || member.kind == RuvPathKind::kFullFork;
    // Another length is logged and decoding goes on, since the target pose is known to be there.
    // An empty path has two accepted lengths, the longer one ending with the final angle.
    if (size != member.lengths[0] && size != member.lengths[1]) {
        ruvNote(out, member.sizeLevel,
                member.sizeText + std::to_string(member.layoutLength) + member.separator + std::to_string(size));
    } else if (member.kind == RuvPathKind::kFull) {
        ruvNote(out, common::info, "载货负载路径控制");
    }
    RuvCommonBlock const b = ruvCommonBlock(body);
    RUV::RcsTaskInfo& task = out.task;
    // The fork fields start where the segments end. They are read for all four kinds, but just the
    // two fork kinds log them and store them in params_lift.
    std::int32_t const platform = body.i32(676);
    std::int32_t const highLift = body.i32(680);
    std::uint16_t const mission = body.u16(684);
    std::uint8_t const pod = body.u8(692);
    std::string const target = "(" + std::to_string(b.x) + "," + std::to_string(b.y) + "," + std::to_string(b.theta);
    std::string const forkTail =
        " big_task_type:" + std::to_string(b.bigTaskType) + ",platform_height:" + std::to_string(platform) +
        ",high_liftup_height:" + std::to_string(highLift) + ",mission_type:" + std::to_string(mission) +
        ",move_type:" + std::to_string(b.moveType) + ",pod_type:" + std::to_string(pod);
    if (member.kind == RuvPathKind::kEmptyFork) {
        ruvTaskLine(out, "---收到堆码叉车空车移动控制,messageId:" + std::to_string(messageId) +
                             ",task_id:" + std::to_string(b.taskId) + ",sub_task_id:" + std::to_string(b.subTaskId) +
                             "\n target:" + target + ")" + forkTail);
    } else if (member.kind == RuvPathKind::kFullFork) {
        ruvTaskLine(out, "---收到堆垛叉车复杂路径控制,消息id:" + std::to_string(messageId) +
                             ",任务id:" + std::to_string(b.taskId) + ",子任务id:" + std::to_string(b.subTaskId) +
                             "\n移动目标点:" + target + ")" + forkTail);
    }
    task.type = member.taskType;
    // The key below is built from task.type and task.target, so both have to be set before it.
    ruvMoveFields(task, b);
    ruvStopDistances(out, b, "stop dist ");
    ruvOptions(out, b, lampState, true);
    if (member.kind == RuvPathKind::kEmpty) {
        // The final angle at 704 belongs to the 724-byte layout alone; for another length 0 is
        // stored.
        task.final_target = {b.finalX / 1000.0, b.finalY / 1000.0, size == 724 ? body.i32(704) / 1000.0 : 0.0};
    }
    if (fork) {
        task.params_lift.platform_height = platform;
        task.params_lift.high_liftup_height = highLift;
        task.params_lift.mission_type = mission;
        // The pod type is reduced to a yes or no: 2 and 5 give 1, all other values 0. The log line
        // keeps the original number.
        task.params_lift.pod_type = pod == 2 || pod == 5 ? 1 : 0;
    }
    std::string key = "RUV_" + RUV::TaskType::toString(task.type) + "_" + std::to_string(b.taskId) + "_" +
                      std::to_string(b.subTaskId);
    switch (member.kind) {
        case RuvPathKind::kEmpty:
            key +=
                "_move_type(" + std::to_string(b.moveType) + ")_big_task_type(" + std::to_string(b.bigTaskType) + ")_";
            break;
        case RuvPathKind::kFull:
            key += "_big_task_type(" + std::to_string(b.bigTaskType) + ")_";
            break;
        case RuvPathKind::kEmptyFork:
        case RuvPathKind::kFullFork: {
            // The controller finds these tasks by these exact keys, the unclosed "(9" and the "_29" included.
            if (b.moveType == 9) {
                key += member.kind == RuvPathKind::kEmptyFork ? "_move_type(9" : "9";
                break;
            }
            // The factor turns the radians of the target back into degrees. A target of (1500,
            // 2000, 90000) gives "_tar(1.500000,2.000000,90.000000)", and an angle of -180000
            // appears as 180.000000 because ruvPose has changed its sign.
            key += "_tar(" + ruvFixed(task.target.x) + "," + ruvFixed(task.target.y) + "," +
                   ruvFixed(task.target.theta * 57.295779513082) + ")";
            if (member.kind == RuvPathKind::kFullFork) key += "big_task_type(" + std::to_string(b.bigTaskType) + ")";
            break;
        }
    }
    // This call also extends the key, so it must stand between the prefix above and the option
    // words below. Fork paths pass no key and get no segment text; for move type 9 the segment
    // types are added without the points.
    task.complex_path = ruvSegments(out, body, member.segmentLabel, fork ? nullptr : &key, b.moveType != 9);
    key += "_custom_def(" + std::to_string(static_cast<std::int32_t>(b.customDef[0])) + "_" +
           std::to_string(static_cast<std::int32_t>(b.customDef[1])) + ")";
    out.key = key;
    if (member.kind == RuvPathKind::kEmpty) {
        ruvTaskLine(out, "---收到复杂路径控制,messageId:" + std::to_string(messageId) +
                             ",task_id:" + std::to_string(b.taskId) + ",sub_task_id:" + std::to_string(b.subTaskId) +
                             "\n target:" + target + ") big_task_type:" + std::to_string(b.bigTaskType) +
                             ",move_type:" + std::to_string(b.moveType) + ", final_x:" +
                             ruvStreamed(task.final_target[0]) + ", final_y:" + ruvStreamed(task.final_target[1]) +
                             ", final_theta:" + ruvStreamed(task.final_target[2]));
    } else if (member.kind == RuvPathKind::kFull) {
        ruvTaskLine(out, "---收到复杂路径控制,消息id:" + std::to_string(messageId) +
                             ",任务id:" + std::to_string(b.taskId) + ",子任务id:" + std::to_string(b.subTaskId) +
                             "\n移动目标点:" + target + ",move_type:" + std::to_string(b.moveType) +
                             ",big_task_type:" + std::to_string(b.bigTaskType));
    }
    return out;
}

// ---- sensor self-check and maintenance ---------------------------------------------------------------

constexpr std::size_t kRuvSelfCheckSize = 680;
constexpr std::size_t kRuvMaintainRequestSize = 36;

RuvTaskDecode ruvSelfCheck(std::uint32_t messageId, RuvBody const& body, int lampState) {
    std::size_t const size = body.size();
    if (size < kRuvTargetEnd) return ruvTooShortForTarget("sensor self-check", size);
    RuvTaskDecode out;
    // No reply type is set here, unlike the other queued decoders; keepsSelfCheckId is set
    // instead.
    out.queue = true;
    out.keepsSelfCheckId = true;
    if (size != kRuvSelfCheckSize) {
        ruvNote(out, common::info,
                "处理点检任务，数据大小校验错误，AgvSensorSelfCheck结构体大小:680，收到的大小:" + std::to_string(size));
    }
    RuvCommonBlock const b = ruvCommonBlock(body);
    std::uint32_t const checkType = body.u32(676);
    ruvTaskLine(out, "---收到点检任务，消息id:" + std::to_string(messageId) + ",任务id:" + std::to_string(b.taskId) +
                         ",子任务id:" + std::to_string(b.subTaskId) + "\n移动目标点:(" + std::to_string(b.x) + "," +
                         std::to_string(b.y) + "," + std::to_string(b.theta) +
                         ") big_task_type:" + std::to_string(b.bigTaskType) +
                         ",move_type:" + std::to_string(b.moveType) + ",点检类型:" + std::to_string(checkType));
    RUV::RcsTaskInfo& task = out.task;
    task.type = RUV::TaskType::SensorSelfCheck;
    ruvMoveFields(task, b);
    ruvStopDistances(out, b, "stop dist ");
    // The same decoding as in ruvOptions with IO sensors included, except that task.custom_def is
    // not filled.
    ruvNote(out, common::info, optionWordsLine(b.customDef));
    task.disable_sensor = isDisableSensor(b.customDef);
    use_io_sensors(b.customDef, task.use_io_sensor);
    task.laser_lamp = laserLampControl(b.customDef, lampState);
    // The value is stored as a signed int, so 0xFFFFFFFF becomes -1. The key below uses the same
    // signed form, while the log line above prints it unsigned.
    task.extra = QVariant(static_cast<int>(static_cast<std::int32_t>(checkType)));
    std::string key = "RUV_" + RUV::TaskType::toString(task.type) + "_" + std::to_string(b.taskId) + "_" +
                      std::to_string(b.subTaskId);
    // For move type 9 the key ends with a bare 9 right after the sub-task id, so sub-task 1 ends
    // in "_19"; target, big task type and check type are then left out.
    if (b.moveType == 9) {
        key += "9";
    } else {
        key += "_tar(" + ruvFixed(task.target.x) + "," + ruvFixed(task.target.y) + "," +
               ruvFixed(task.target.theta * 57.295779513082) + ")big_task_type(" + std::to_string(b.bigTaskType) +
               ")sensor_param(" + std::to_string(static_cast<std::int32_t>(checkType)) + ")";
    }
    out.key = key;
    // Without a key pointer the segments are logged and stored but do not change the key, which is
    // already complete.
    task.complex_path = ruvSegments(out, body, "path type:", nullptr, false);
    return out;
}

RuvTaskDecode ruvMaintainRequest(RuvBody const& body, int taskNumber) {
    RuvTaskDecode out;
    out.replyType = GET_MAINTAIN_INFO_REPLY;
    out.queue = true;
    if (body.size() != kRuvMaintainRequestSize) {
        ruvNote(out, common::info,
                "数据大小校验错误，MaintainInfoReq 结构体大小:36,收到的数据大小:" + std::to_string(body.size()));
    }
    ruvNote(out, common::info, "收到获取维护数据请求");
    out.task.type = RUV::TaskType::MaintainInfo;
    // The number comes from the caller's context, not from the datagram. The record keeps its low
    // 16 bits while the key has it whole: 70000 gives task id 4464 and the key
    // "MaintainInfo-70000".
    out.task.task_id = static_cast<std::uint16_t>(taskNumber);
    out.key = "MaintainInfo-" + std::to_string(taskNumber);
    return out;
}

}  // namespace

std::array<std::uint8_t, 44> buildMaintainInfoReport(std::int32_t devNumber, std::uint32_t mileage,
                                                     std::int32_t battery, std::uint32_t messageId) {
    std::array<std::uint8_t, 44> report{};
    MessageHeader header{};
    packMsgHead(header, MAINTAIN_INFO_REPORT, static_cast<int>(report.size()), messageId);
    std::memcpy(report.data(), &header, kHeaderSize);
    putBigEndian32(report.data() + 32, static_cast<std::uint32_t>(devNumber));
    // One byte is sent for the battery, so 300 would go out as 44. Bytes 37 to 39 stay zero and
    // the mileage fills the last four bytes, 40 to 43.
    report[36] = static_cast<std::uint8_t>(battery & 0xFF);
    putBigEndian32(report.data() + 40, mileage);
    return report;
}

std::string isDisableSensor(std::uint32_t const* words) {
    if (words[0] == 0) return std::string();
    std::string list;
    for (RuvSensorBit const& entry : kRuvSensorBits) {
        // Word 0x0015 has the bits 0x0001, 0x0004 and 0x0010 set and yields "disabled_sensors":
        // [1,4,8]. The text is a JSON member without surrounding braces.
        if ((entry.bit & kRuvNotSensorBits) != 0 || (words[0] & entry.bit) != entry.bit) continue;
        if (!list.empty()) list += ",";
        list += std::to_string(entry.code);
    }
    // Reached with an empty list when the word has just IO or lamp bits, such as 0x0200; the
    // caller then gets an empty string and not an empty JSON list.
    if (list.empty()) return std::string();
    return "\"disabled_sensors\": [" + list + "]";
}

void use_io_sensors(std::uint32_t const* words, std::vector<std::int32_t>& list) {
    // The list receives the masks themselves, not the codes of the sensor table: word 0x0600
    // appends 512 and 1024. Earlier entries are kept.
    for (std::uint32_t const mask : {0x0200u, 0x0400u, 0x0800u, 0x1000u}) {
        if ((words[0] & mask) != 0) list.push_back(static_cast<std::int32_t>(mask));
    }
}

int laserLampControl(std::uint32_t const* words, int lampState) {
    // A word without any bits means no lamp command, -1. Next the two lamp bits decide: 0x4000
    // alone gives 1, both give 0, and 0x8000 alone gives 2. A word with other bits only asks for
    // 3, unless the lamp state is 3 already, in which case the result is -1 again.
    if (words[0] == 0) return -1;
    if ((words[0] & 0x4000) != 0) return (words[0] & 0x8000) != 0 ? 0 : 1;
    if ((words[0] & 0x8000) != 0) return 2;
    return lampState == 3 ? -1 : 3;
}

std::string optionWordsLine(std::uint32_t const* words) {
    // Printed unsigned, whereas the keys print the words signed: 0xFFFFFFFF is 4294967295 here and
    // -1 in a key.
    return "custom0:" + std::to_string(words[0]) + " custom1:" + std::to_string(words[1]);
}

double ruvMetresThroughFloat(std::int32_t millimetres) {
    // A float holds integers exactly up to 16777216, so 16777217 mm becomes 16777.216 m. Dividing
    // the integer directly would give other digits for large values, and so other key texts and
    // poses.
    float const single = static_cast<float>(millimetres);
    return single / 1000.0;
}

RUV::RobotPoseExtern ruvPose(std::int32_t xMm, std::int32_t yMm, std::int32_t thetaMdeg) {
    RUV::RobotPoseExtern pose;
    pose.x_mm = xMm;
    pose.y_mm = yMm;
    // The two names of the same heading are reduced to one, +180 degrees, before the radians are
    // computed, so the integer and the radian value agree.
    pose.theta_mdeg = thetaMdeg == -180000 ? 180000 : thetaMdeg;
    pose.x = ruvMetresThroughFloat(xMm);
    pose.y = ruvMetresThroughFloat(yMm);
    // Thousandths of a degree become degrees and then radians: 90000 gives about 1.5708. The
    // integer millimetres are kept beside the converted values, free of float rounding.
    pose.theta = pose.theta_mdeg / 1000.0 * 0.017453292519943;
    return pose;
}

// The 16 bits are reinterpreted as signed before the division: 1500 gives 1.5 and 65036 gives
// -0.5.
double ruvStopDistance(std::uint16_t wire) { return static_cast<std::int16_t>(wire) / 1000.0; }

std::string ruvPrintable(std::string const& text) {
    std::string out;
    // The unsigned type is needed: as a negative char, a byte such as 0xE4 would be widened with
    // its sign and would not print as two hex digits.
    for (unsigned char c : text) {
        // The backslash is escaped too, as \x5c, so an escape in the output cannot be confused
        // with the same characters in the input. Bytes of multi-byte characters are escaped one by
        // one.
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            // Four characters, such as \x0a, and the terminator.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::vector<std::uint16_t> taskMessageTypes() {
    std::vector<std::uint16_t> types;
    for (auto const& m : kRuvLineMembers) types.push_back(m.type);
    for (auto const& m : kRuvControlMembers) types.push_back(m.type);
    // These types are handled by the switch in decodeTaskMessage and have to be kept in step with
    // it: a type listed here without a case there would end in the refusal for a missing decoder.
    types.insert(types.end(), {EMPTY_ARC_MOVE, LIFT_SHELF_ARC_MOVE_REQ_EX, CHARGE_ACTION, SHELF_LIFT_REQ,
                               SHELF_DOWN_REQ, FORCE_SHELF_DOWN_REQ, ROLLER_CONTROL_REQ, DETECTE_SHELF, ManualConfirm,
                               SENSOR_SELF_CHECK, GET_MAINTAIN_INFO, COMPLEX_PATH, COMPLEX_PATH_FULL, SWITCH_NAVIAGTION,
                               GLOBAL_PRECISION_CFG, ENVIRONMENTAL_MONITORING});
    return types;
}

bool isTaskMessageType(std::uint16_t type) {
    // The list is built anew on each call and searched linearly, so no shared state needs a lock.
    auto const types = taskMessageTypes();
    return std::find(types.begin(), types.end(), type) != types.end();
}

RuvTaskDecode decodeTaskMessage(std::uint16_t type, std::uint32_t messageId, std::uint8_t const* data, std::size_t size,
                                RuvTaskContext const& context) {
    RuvBody const body(data, size);
    // The tables are searched before the switch, so a type found in a row never reaches a case
    // below.
    for (auto const& m : kRuvLineMembers)
        if (m.type == type) return ruvLineMove(m, messageId, body, context.lampState);
    for (auto const& m : kRuvControlMembers)
        if (m.type == type) return ruvControl(m, messageId, body, context.threadHandle, context.unique);
    switch (type) {
        case EMPTY_ARC_MOVE:
        case LIFT_SHELF_ARC_MOVE_REQ_EX:
            return ruvArcMove(type == LIFT_SHELF_ARC_MOVE_REQ_EX, messageId, body);
        case CHARGE_ACTION:
            return ruvCharge(messageId, body, context.lampState);
        case SHELF_LIFT_REQ:
        case SHELF_DOWN_REQ:
            return ruvShelf(type == SHELF_LIFT_REQ, messageId, body);
        case FORCE_SHELF_DOWN_REQ:
            return ruvForceShelf(messageId, body, context.vehicleKind);
        case ROLLER_CONTROL_REQ:
            return ruvRollers(messageId, body);
        case DETECTE_SHELF:
            return ruvDetectShelf(messageId, body);
        case ManualConfirm:
            return ruvManualConfirm(body);
        case COMPLEX_PATH:
        case COMPLEX_PATH_FULL: {
            // A stacker forklift carries its fork parameters in another layout of the same two types.
            bool const fork = context.vehicleKind == kRuvStackerForklift;
            // A loaded path on a stacker forklift gives 1 + 2 = 3, the last row of the table; an
            // empty path on another vehicle gives 0.
            std::size_t const member = (type == COMPLEX_PATH ? 0 : 1) + (fork ? 2 : 0);
            return ruvComplexPath(kRuvPathMembers[member], messageId, body, context.lampState);
        }
        case SENSOR_SELF_CHECK:
            return ruvSelfCheck(messageId, body, context.lampState);
        case GET_MAINTAIN_INFO:
            return ruvMaintainRequest(body, context.taskNumber);
        case SWITCH_NAVIAGTION:
            return ruvSwitchNavigation(messageId, body);
        case GLOBAL_PRECISION_CFG:
            return ruvPrecision(body);
        case ENVIRONMENTAL_MONITORING:
            return ruvMonitoring(messageId, body);
        default:
            break;
    }
    return ruvRefused(common::error, "no task decoder for message type " + std::to_string(type));
}

std::uint64_t mist_ruv() {
    static std::atomic<std::uint8_t> count{0};
    thread_local std::uint8_t id = 0;
    // Counted separately in each thread, so this counter needs no atomic operation.
    thread_local std::uint64_t calls = 0;
    if (id == 0) id = count.fetch_add(1);
    std::uint64_t const counter = calls++;
    // The id takes bits 8 to 15 and the counter starts at bit 17, so the two do not overlap. Id 2
    // with counter 3 gives 512 + 393216 = 393728, and the return below makes it 393729.
    std::uint64_t const value = static_cast<std::uint64_t>(id) << 8 | counter << 17;
    // Clearing bit 63 keeps the number non-negative when it is read as a signed 64-bit value, and
    // setting bit 0 means the result is never 0.
    return (value & ~(std::uint64_t{1} << 63)) | 1;
}

}  // namespace convoy
