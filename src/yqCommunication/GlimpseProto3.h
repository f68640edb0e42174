#pragma once
// The records of the visual-localization link and comm::GlimpseProto3, the codec that carries them.
//
// Both ends of the link (protocol 10 beside the engine, protocol 11 on the robot) exchange one
// comm_protocol::visoLocationProtol envelope per value. The records (namespace visLocation) are plain
// values; `reserved` travels unchanged and is read by no link, `timestamp` is set by whoever builds the
// record.
//
// The codec holds no state: any thread may use it, one call at a time per object. Framing belongs to the
// node.

#include <cstdint>
#include <string>

#include "algo/foundation/robot_pose_with_cov.h"
#include "yqCommunication/ProtocolCodec.h"

namespace visLocation {

// The result of one relocation attempt of the engine.
struct relocation {
    uint64_t reserved{0};
    uint64_t timestamp{0};
    std::string name;
    float x{0.0F};
    float y{0.0F};
    float theta{0.0F};
    bool success{false};
};

// A pose found by the engine.
struct pose {
    uint64_t reserved{0};
    uint64_t timestamp{0};
    float x{0.0F};
    float y{0.0F};
    float theta{0.0F};
    bool flag{false};
};

// A fault report of the engine.
struct exception {
    uint64_t reserved{0};
    uint64_t timestamp{0};
    std::string description;
    int32_t level{0};
    std::string module_name{"glimpse"};
};

// A map change asked by the robot or acknowledged by the engine.
struct mapChange {
    uint64_t reserved{0};
    uint64_t timestamp{0};
    bool flag{true};
    std::string mapName;
    std::string module_name{"loc2d"};
};

// A candidate pose from which the engine tries a relocation.
struct location {
    uint64_t reserved{0};
    uint64_t timestamp{0};
    algo::RobotPoseWithCov pose;
    int32_t status{0};
};

}  // namespace visLocation

namespace comm {

class GlimpseProto3 : public ProtocolCodec {
public:
    // Encodes, by the held type: relocation, pose, exception, mapChange, algo::RobotState, an oriented
    // point (laser pose), location, a shared laser item, unsigned int (lift height), a dock tuple
    // (int, state: 0 dock state, otherwise dock target), stTask, stTaskResult, QRDetectorResult. True and
    // bytes replaced; false and bytes untouched for any other type, an empty variant or a null scan.
    bool encode(VosVariant const& value, std::string* bytes) override;
    // Parses one envelope: false and value untouched when the bytes are no message; true and value
    // untouched when no member is set; otherwise true and value replaced by the member's record.
    bool decode(std::string const& bytes, VosVariant* value) override;
};

}  // namespace comm
