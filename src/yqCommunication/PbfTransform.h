#pragma once
// The conversions between the system's records and the fleet-server and display messages
// (robottype.proto): comm::transform2Pbf(message*, record const&) fills a message from a record,
// comm::transformFromPbf(message const&, record*) fills a record from a message.
//
// Each function writes only the fields it maps; everything else keeps what the target held, so callers
// pass a fresh target (an empty message, a default record). Repeated message fields are appended to;
// a task's way-point list takes the message's count. Sub-messages are created when written and read as
// zeros when absent. No state, no lock: any thread.
//
// The task half (task, relocation, map switch, task result) is in PbfTransformTask.cpp, the status and
// sensor half in PbfTransformStatus.cpp. The message classes are only declared here; their generated
// headers stay in the .cpp files.

#include <memory>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/point_cloud_item.h"
#include "algo/foundation/utils.h"

struct stTask;
struct stTaskResult;
struct stRobotBase;
struct QRDetectorResult;
struct stRCSInfo;
namespace valgo {
struct ImagePackage;
}

namespace comm_protocol {
class RobotTask;
class Relocate;
class SwitchMap;
class RobotTaskResult;
class RobotBase;
class RobotSpeed;
class RobotState;
class RobotPath;
class LaserData;
class PcloudData;
class ImageData;
class QRDetectorResult;
class RCSInfo;
}  // namespace comm_protocol

namespace comm {

// Task: robot id, command and sub-command (sign-extended), params, precise_reach, both poses and every
// way point in order. The task id, need_response and shelf_info are not sent.
void transform2Pbf(comm_protocol::RobotTask* msg, stTask const& task);
// Task from a message: robot id, task id (robot_task_id), the low 32 bits of command and sub-command,
// params, need_response, precise_reach, both poses (zeros when absent) and the way points (the list
// takes the message's count).
void transformFromPbf(comm_protocol::RobotTask const& msg, stTask* task);
// The first candidate of the task's relocation extension into reloc_pose; a task without a relocation
// extension (by its descriptor mark) or without candidates leaves the message unchanged.
void transform2Pbf(comm_protocol::Relocate* msg, stTask const& task);
// Command 1, need_response true, robot_id from the message (so the robot filter applies), and a new
// marked relocation extension with one candidate from reloc_pose (zeros when absent), text empty, mode -1.
void transformFromPbf(comm_protocol::Relocate const& msg, stTask* task);
// Command 14, need_response true, robot_id from the message, and a new marked map-switch extension whose
// map id is the message's map_id.
void transformFromPbf(comm_protocol::SwitchMap const& msg, stTask* task);
void transform2Pbf(comm_protocol::RobotTaskResult* msg, stTaskResult const& result);
void transformFromPbf(comm_protocol::RobotTaskResult const& msg, stTaskResult* result);

// Status: every member, the four sub-messages always present; the data pool as one compact JSON object
// of text values with sorted keys ("{}" when empty).
void transform2Pbf(comm_protocol::RobotBase* msg, stRobotBase const& base);
// Status from a message: the present sub-messages, robot id, the exception codes (appended; emptied
// when the message holds none) and the four numbers. The data pool and the state machines are not read.
void transformFromPbf(comm_protocol::RobotBase const& msg, stRobotBase* base);
// Speed with the time of conversion; back: vx, vy, w.
void transform2Pbf(comm_protocol::RobotSpeed* msg, algo::RobotSpeed const& speed);
void transformFromPbf(comm_protocol::RobotSpeed const& msg, algo::RobotSpeed* speed);
// State: pose, speed (without its own time) and the state's time; back the same (locationType and
// blind_mode untouched).
void transform2Pbf(comm_protocol::RobotState* msg, algo::RobotState const& state);
void transformFromPbf(comm_protocol::RobotState const& msg, algo::RobotState* state);
// Path: one state per entry without the entries' own times, then the path's time = now; back: the list
// takes the message's count and each entry its pose.
void transform2Pbf(comm_protocol::RobotPath* msg, std::vector<algo::RobotState> const& path);
void transformFromPbf(comm_protocol::RobotPath const& msg, std::vector<algo::RobotState>* path);
// Scan: location, time and the points, with z = intensity when there is exactly one per point. Back:
// into the scan the pointer designates (a null pointer is left alone): location and the points with
// their intensities; the time is not read.
void transform2Pbf(comm_protocol::LaserData* msg, std::shared_ptr<algo::LaserItem> const& scan);
void transformFromPbf(comm_protocol::LaserData const& msg, std::shared_ptr<algo::LaserItem>* scan);
// Cloud: location, time and each point in millimetres, truncated toward zero (coordinates beyond the
// 32-bit range are clamped to it).
void transform2Pbf(comm_protocol::PcloudData* msg, algo::PointCloudItem const& cloud);
// Image chunk: every number, the chunk's size and bytes.
void transform2Pbf(comm_protocol::ImageData* msg, valgo::ImagePackage const& image);
// Floor-code detection, both ways: pose, code type and code text.
void transform2Pbf(comm_protocol::QRDetectorResult* msg, QRDetectorResult const& result);
void transformFromPbf(comm_protocol::QRDetectorResult const& msg, QRDetectorResult* result);
// The display's fleet-task record: the five fields in order.
void transformFromPbf(comm_protocol::RCSInfo const& msg, stRCSInfo* info);

}  // namespace comm
