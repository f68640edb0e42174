#pragma once
// The records of the second fleet-server protocol (namespace rcs) as they travel inside the system on
// "robot_message" and "send_robot_message", and stRCSInfo, the display link's record of a fleet task.
//
// An rcs::RobotMessage is a head plus exactly one kind record in `content`: rcs::HeartBeat,
// rcs::RobotTask, rcs::TaskControl, rcs::TaskControlResponse, rcs::RobotCommand, rcs::Request,
// rcs::RequestResponse, a QMap<std::string, std::string> of notice texts, or rcs::HeartBeatAck.
// Members named after a number (int_3, value_11, ...) are carried for the fleet server and the
// dispatch-protocol controller, which give them their meaning; members marked "not on the wire" only
// live inside the system.
//
// Plain values: public members, member-wise copies (content shares its held record with every copy
// and is never changed once set), numbers 0 / flags false / texts and lists empty unless said.

#include <cstdint>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommon/VosVariant.h"

namespace rcs {

struct MessageHead {
    std::string robot_id;
    std::string map_id;
    int64_t sequence{0};      // message counter of the sender
    std::string mac_address;  // sent only when not empty; never read back
};

struct RobotMessage {
    MessageHead head;
    VosVariant content;  // one kind record, or empty
};

struct TopologyPoint {
    std::string name;
    double value_2{0.0};
    double value_3{0.0};
    double value_4{0.0};
};

struct HeartBeat {
    struct TaskInfo {
        std::string task_id;
        int32_t task_state{0};  // state of the reported task
    };
    struct Velocity {
        double value_1{0.0};
        double value_2{0.0};
        double value_3{0.0};
    };
    struct MaterialsInfo {
        std::vector<std::string> code;
        std::string position;
        std::string info;
    };
    struct NoumenonInfo {
        double value_1{0.0};
        std::vector<std::string> exception_code;  // descriptions of the robot's current exceptions
        int32_t int_3{0};
        Velocity velocity;
        std::vector<MaterialsInfo> materials;
        bool flag_6{false};
        TopologyPoint location;
        int32_t int_8{0};
        algo::RobotShapeRect robot_shape;  // the wire carries front, back, left, right and a radius
        std::vector<int64_t> longs_10;
        double value_11{0.0};
    };

    std::string connection_id;
    TaskInfo task_info;
    NoumenonInfo noumenon_info;
    std::string device_info;
    std::string ip;
    int32_t int_6{0};
};

struct HeartBeatAck {
    int64_t long_1{0};
    int32_t int_2{0};
    int32_t int_3{0};
};

struct Request {
    std::string uuid;
    int32_t int_2{0};
    int32_t int_3{0};
};

struct RequestResponse {
    std::string uuid;
    bool flag_2{false};
};

struct RobotCommand {
    struct Command {
        int32_t int_1{0};
        std::string params;
    };
    std::vector<Command> commands;
};

struct RobotTask {
    // Point types: the values of PointAttributes::point_type (the wire accepts exactly 0 to 5).
    enum PointType : int32_t { ORDINARY = 0, WORKING = 1, RECHARGE = 2, REST = 3, DOCKING = 4, ROLLER = 5 };

    struct PointAttributes {
        int32_t int_1{0};
        double value_2{0.0};
        bool flag_3{false};
        double value_4{0.0};
        double value_5{0.0};
        std::vector<int32_t> ints_6;
        TopologyPoint nearest_point;
        int32_t point_type{ORDINARY};
        std::string path_extends;   // received, never sent
        std::string point_extends;  // received, never sent
        int32_t int_11{0};          // received, never sent
    };
    struct PointInfo {
        bool flag_1{false};
        double value_2{0.0};
        double value_3{0.0};
        TopologyPoint topovxlogy_point;
        PointAttributes point_attributes;
        int32_t int_6{0};
        std::string action_params;
        std::vector<RobotCommand::Command> command;
        bool flag_9{false};
    };

    int32_t number{0};  // not on the wire
    std::string task_id;
    std::vector<PointInfo> points;
};

struct TaskControl {
    std::string task_id;
    int32_t command{-1};  // the dispatch-protocol controller cancels with 1 and "Cancel_" + task id
    std::string aux_text_1;       // not on the wire
    std::string aux_text_2;       // not on the wire
    uint8_t aux_byte_1{1};        // not on the wire
    uint8_t aux_byte_2{0};        // not on the wire
    std::string params;           // received, never sent
};

struct TaskControlResponse {
    std::string task_id;
    int32_t state{0};
};

}  // namespace rcs

// The display link's record of the fleet task, in the field order of comm_protocol::RCSInfo.
struct stRCSInfo {
    int32_t int_1{0};
    std::string action_params;
    std::string fsm_state;
    std::string rcs_task_id;
    int32_t int_5{1};
};
