#pragma once
// The records of the simulator link and comm::SimulatorProto3, the codec that carries them.
//
// The records (namespace simulator) travel between a robot and an outside simulator: the robot sends
// its vehicle configuration and its speed, wheel, pose and footprint commands; the simulator answers
// with the vehicle number and sends odometry, scans, floor codes in view and wheel odometry. `id` is a
// vehicle number: on the robot the number the simulator assigned, on the simulator the connection id
// of the robot's connection. `timestamp` is wall-clock milliseconds since the epoch.
//
// SimulatorProto3 turns one record held in a VosVariant into one serialized
// comm_protocol::SimulateProtocol message and one message back into a record; it serves both ends.
// Framing belongs to the node (sticky frames on the TCP link). The codec holds no state: any thread
// may use it, one call at a time per object.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "yqCommon/SteeringWheel.h"
#include "yqCommon/config/tagRobotLasersParams.h"
#include "yqCommunication/ProtocolCodec.h"
#include "yqCommunication/SimulatorPoints.h"

namespace simulator {

// The simulator's answer to a vehicle configuration: the vehicle number it assigned.
struct stInitResponse {
    uint64_t id{0};
    int64_t timestamp{0};  // not carried on the wire
};

// A velocity command of a vehicle.
struct stSpeed {
    uint64_t id{0};
    algo::RobotSpeed speed;
    int64_t timestamp{0};
};

// A pose to which a vehicle is to be set.
struct stPose {
    uint64_t id{0};
    algo::orientedpoint<double, double> pose;
    int64_t timestamp{0};
};

// A vehicle's footprint; only the four extents travel.
struct stShape {
    uint64_t id{0};
    algo::RobotShapeRect shape;
    int64_t timestamp{0};
};

// Commands for steerable wheels, by wheel number.
struct stWheelSpeed {
    uint64_t id{0};
    std::map<int, algo::SteeringWheel> wheels;
    int64_t timestamp{0};
};

// One camera of a vehicle: three values carried unchanged in their order.
struct stRGBCameraConfig {
    double camera_r{0.0};
    double param_2{0.0};
    double param_3{0.0};
};

// A vehicle's configuration, sent by the robot when the link comes up.
struct stSimulatorConfig {
    uint64_t id{0};  // the simulator replaces it by the connection id
    std::vector<laser::tagRobotLasersParams> lasers;
    std::vector<stRGBCameraConfig> cameras;
    algo::RobotState initial_state;
    algo::RobotShapeRect shape;
    std::string driver_params;  // the main vehicle-controller link's initialization parameters
    uint64_t timestamp{0};
};

// One cycle of simulated sensor data for one vehicle, built on the simulator's host.
struct stSimulatedDatas {
    uint64_t id{0};  // connection id of the robot's connection
    int64_t reserved{0};
    algo::RobotState odometry;
    std::vector<std::shared_ptr<algo::LaserItem>> lasers;
    std::map<std::string, algo::orientedpoint<double, double>> codes;
    std::map<int, algo::SteeringWheel> wheels;
};

}  // namespace simulator

namespace comm {

class SimulatorProto3 : public ProtocolCodec {
public:
    // Encodes, by the held type: a floor-code map, a scan list, algo::RobotState, stSpeed, stPose,
    // stShape, stSimulatorConfig, stInitResponse, stWheelSpeed, a wheel-odometry map. True and bytes
    // replaced by the message; false and bytes untouched for any other type, an empty variant, an empty
    // code map or an empty scan list.
    bool encode(VosVariant const& value, std::string* bytes) override;
    // Decodes one message into the record of its member. False and value untouched when the bytes are
    // no message or the message carries no member.
    bool decode(std::string const& bytes, VosVariant* value) override;
};

}  // namespace comm
