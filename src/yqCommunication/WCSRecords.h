#pragma once
// The records of the warehouse-system link (protocol 12): what WCSCodec decodes from the warehouse's
// JSON messages and what WCSHandler answers with. Plain values, member-wise copies.
//
// Register maps are ordered by name (std::less<>), one map per register group of a request.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommon/stRobotPath.h"
#include "yqCommon/stTaskResult.h"

namespace comm {

// Register name -> value.
using WCSRegisters = std::map<std::string, int32_t, std::less<>>;
// Named on/off signals from the warehouse, and the handler's one-member acknowledgements.
using WCSSignals = std::map<std::string, bool, std::less<>>;

// A register read (b_read true) or write.
struct WCSRequest {
    bool b_read{false};
    std::vector<WCSRegisters> m_data;
    uint64_t session_id{0};
};

// The answer to a register request.
struct WCSResponse {
    bool b_success{false};
    bool b_read{false};
    std::vector<WCSRegisters> m_data;
    uint64_t session_id{0};
};

// One task order.
struct WCSCommandRequest {
    std::string task_id;
    std::string robot_id;
    int32_t command{0};
    int32_t sub_command{-100};
    std::string params;
    int32_t priority{0};
    algo::orientedpoint<double, double> initial_pose;
    algo::orientedpoint<double, double> target_pose;
    std::vector<stRobotPath> way_points;
    bool precise_reach{false};
    int64_t timeStamp{0};
    bool need_response{true};
};

struct WCSCommandRequests {
    std::vector<WCSCommandRequest> requests;
};

// A result query (only the task ids are read) and its answer.
struct WCSCommandResults {
    std::vector<stTaskResultExtra> results;
};

struct positionSetReq {
    algo::orientedpoint<double, double> pose;
};

struct shapeSetReq {
    algo::RobotShapeRect shape;
};

struct exceptionSetReq {
    int32_t module{0};
    int32_t code{0};
};

struct depot {
    int32_t grooveId{0};
    std::string storeContent;
};

struct depots {
    std::vector<depot> list;
};

struct WcsStatus {
    int32_t state{0};
    int32_t exception{0};
};

struct WcsStatusReq {
    WcsStatus status;
};

}  // namespace comm
