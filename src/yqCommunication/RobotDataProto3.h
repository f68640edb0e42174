#pragma once
// comm::RobotDataProto3: the codec of the fleet-server robot-data link (protocol 3, pattern 2).
//
// One message is one serialized comm_protocol::RobotData. Outgoing: a task result (data type 1) or the
// robot status (data type 2); every other value is refused. Incoming: a task, a relocation order with a
// pose (command 1) or a map-switch order (command 14) becomes an stTask; results, status, a relocation
// without a pose, a message with nothing set and bytes that do not parse are refused. The data type
// field is written but never read. Framing belongs to the node.
//
// A refused frame is logged, rate-limited per codec object (commLogLimited); any thread, one call at a
// time per object.

#include <string>

#include "yqCommunication/CommLog.h"
#include "yqCommunication/ProtocolCodec.h"

namespace comm {

class RobotDataProto3 : public ProtocolCodec {
public:
    RobotDataProto3() = default;

    // True for an stTaskResult or stRobotBase, with bytes replaced; otherwise false, bytes untouched.
    bool encode(VosVariant const& value, std::string* bytes) override;
    // True when bytes are a RobotData carrying an order, with value replaced by the stTask; otherwise
    // false, value untouched.
    bool decode(std::string const& bytes, VosVariant* value) override;

private:
    // A frame the fleet link refuses is logged; a peer repeating it is rate-limited (commLogLimited).
    common::LogThrottle m_refusedLog{kPeerLineIntervalMs, kPeerLineBurst};
};

}  // namespace comm
