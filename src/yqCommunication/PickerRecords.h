#pragma once
// The messages of the picker link (picker unit <-> robot) and the parameter records of picker tasks.
//
// Every record is a plain value; its field names are its JSON member names, in field order (the JSON
// binding reads absent members as "keep the current value" and stops at the first member of the wrong
// JSON type). Enumerations are held as 32-bit integers; values the picker sends that are not listed
// here are kept unchanged.

#include <cstdint>
#include <string>
#include <vector>

#include "JsonMaker/JsonRegister.h"

namespace picker {

enum MessageType : int32_t {
    MSG_INIT = 0,
    MSG_RESET = 3,
    MSG_STOP = 5,
    MSG_RESUME = 6,
    MSG_INNER_PICK = 80,
    MSG_OUTER_PICK = 90,
    MSG_PREPARE = 100,
    MSG_POSITION_REQUEST = 200,
    MSG_POSITION_RESPONSE = 201,
    MSG_POSE_REQUEST = 202,
    MSG_POSE_RESPONSE = 203,
};

enum StopType : int32_t { STOP_NONE = 0, STOP_ROBOT = 10 };
enum BinOpType : int32_t { BIN_OP_NONE = 0, BIN_OP_INNER = 3 };
// 4: the axis is in fault; 0, 1 and 4 count as abnormal for the rotation and extension axes.
enum ModuleState : int32_t { MODULE_STATE_FAULT = 4 };
// 2: the material sensor is in fault.
enum MaterialSensorStatus : int32_t { MATERIAL_SENSOR_FAULT = 2 };
// 0 is success; of a failure code only the low 16 bits count.
enum ErrorType : uint32_t { ERROR_NONE = 0 };
enum TrayType : int32_t { TRAY_TYPE_NONE = 0 };
enum BinType : int32_t { BIN_TYPE_NONE = 0 };
enum ModeType : int32_t { MODE_TYPE_NONE = 0 };

struct Setting {
    std::string node;
    std::string value;
    JSONMAKER_MEMBERS(node, value)
};

struct Tray {
    int32_t id = 0;
    TrayType type = TRAY_TYPE_NONE;
    JSONMAKER_MEMBERS(id, type)
};

struct PreAction {
    double liftPositionMax = 0.0;
    double liftPositionMin = 0.0;
    double forkRotationPositionMax = 0.0;
    double forkRotationPositionMin = 0.0;
    JSONMAKER_MEMBERS(liftPositionMax, liftPositionMin, forkRotationPositionMax, forkRotationPositionMin)
};

struct PositionXYT {
    double x = 0.0;
    double y = 0.0;
    double theta = 0.0;
    JSONMAKER_MEMBERS(x, y, theta)
};

struct FaultStatus {
    int32_t type = 0;
    std::string node;
    std::string info;
    JSONMAKER_MEMBERS(type, node, info)
};

struct TrayStatus {
    int32_t id = 0;
    int32_t type = 0;  // 1 marks the trays the robot watches
    MaterialSensorStatus state = MaterialSensorStatus(0);
    JSONMAKER_MEMBERS(id, type, state)
};

struct SafeStatus {
    int32_t runMode = 0;
    int32_t emergStopBtnFront = 0;
    int32_t emergStopBtnBack = 0;
    int32_t emergStopBtnLeft = 0;
    int32_t emergStopBtnRight = 0;
    int32_t safetyEdgeFront = 0;
    int32_t safetyEdgeBack = 0;
    int32_t topStopper = 0;
    int32_t bottomStopper = 0;
    int32_t fallingDetection = 0;
    JSONMAKER_MEMBERS(runMode, emergStopBtnFront, emergStopBtnBack, emergStopBtnLeft, emergStopBtnRight,
                      safetyEdgeFront, safetyEdgeBack, topStopper, bottomStopper, fallingDetection)
};

struct ModuleStatus {
    ModuleState state = ModuleState(0);
    double position = 0.0;
    double speed = 0.0;
    int32_t leftStatus = 0;
    int32_t rightStatus = 0;
    JSONMAKER_MEMBERS(state, position, speed, leftStatus, rightStatus)
};

// A command; the robot sends them to the picker, the picker sends position and pose requests.
struct Request {
    MessageType msgType = MSG_INIT;
    uint64_t seqNum = 0;
    uint64_t timeStamp = 0;  // microseconds since the epoch
    std::string robotId;
    std::vector<Setting> settings;
    BinOpType opType = BIN_OP_NONE;
    std::string binId;
    Tray srcTray;
    Tray dstTray;
    Tray targetTray;
    PreAction preconditions;
    PositionXYT targetPosition;  // metres and radians
    BinType binType = BIN_TYPE_NONE;
    double targetHeight = 0.0;
    StopType stopType = STOP_NONE;
    PositionXYT position;
    JSONMAKER_MEMBERS(msgType, seqNum, timeStamp, robotId, settings, opType, binId, srcTray, dstTray, targetTray,
                      preconditions, targetPosition, binType, targetHeight, stopType, position)
};

// The answer to a request, matched by seqNum.
struct Response {
    MessageType msgType = MSG_INIT;
    uint64_t seqNum = 0;
    ErrorType executionResult = ERROR_NONE;
    std::string failDescription;
    MessageType resMessageType = MSG_INIT;
    std::string binId;
    BinOpType resOptType = BIN_OP_NONE;
    PositionXYT position;
    JSONMAKER_MEMBERS(msgType, seqNum, executionResult, failDescription, resMessageType, binId, resOptType, position)
};

// The picker's state.
struct Report {
    MessageType msgType = MSG_INIT;
    uint64_t seqNum = 0;
    std::vector<FaultStatus> errorState;
    SafeStatus status;
    ModuleStatus rotate;  // position in radians
    ModuleStatus stretch;
    ModuleStatus finger;
    ModuleStatus lift;
    ModuleStatus vision;
    std::vector<TrayStatus> forkDetect;
    std::vector<TrayStatus> trays;
    ModeType mode = MODE_TYPE_NONE;
    std::string version;
    uint64_t lastUpdate = 0;
    JSONMAKER_MEMBERS(msgType, seqNum, errorState, status, rotate, stretch, finger, lift, vision, forkDetect, trays,
                      mode, version, lastUpdate)
};

// Task parameters (the JSON params text of a picker task; never sent).
struct InnerPickerTaskParams {
    TrayType srcTrayType = TRAY_TYPE_NONE;
    int32_t srcTrayId = 0;
    TrayType dstTrayType = TRAY_TYPE_NONE;
    int32_t dstTrayId = 0;
    JSONMAKER_MEMBERS(srcTrayType, srcTrayId, dstTrayType, dstTrayId)
};

struct PreActionTaskParams {
    int32_t liftPosition = 0;
    int32_t forkRotationPosition = 0;  // degrees
    JSONMAKER_MEMBERS(liftPosition, forkRotationPosition)
};

struct OuterPickerTaskParams {
    int32_t x = 0;  // millimetres
    int32_t y = 0;
    int32_t theta = 0;  // degrees
    int32_t height = 0;
    BinOpType opType = BIN_OP_NONE;
    BinType binType = BIN_TYPE_NONE;
    JSONMAKER_MEMBERS(x, y, theta, height, opType, binType)
};

}  // namespace picker
