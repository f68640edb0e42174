#pragma once
// comm::DisplayProto3: the codec of the operator display link (protocol 2, pattern 2), and the
// auto-connect record the display and the robot exchange to open that link.
//
// One message is one serialized comm_protocol::UiDatagram with exactly one member set. Outgoing: a
// speed, a pose, a scan, a path, an auto-connect record (offer), a text (heartbeat with that uuid), the
// robot record, a task (command 1 as a relocation), a task result, an image piece or a cloud piece; a
// value of any other type (an empty one included) gives zero bytes, which the nodes do not write.
// Incoming: an offer, a heartbeat, a scan, a speed, a pose, a path, the robot record, a task, a
// relocation, a task result, a fleet-task record and a data-pool map of settings; images, clouds, empty
// datagrams and bytes that do not parse are refused (value untouched). Framing belongs to the node.
//
// No state and no log line: any thread, one call at a time per object.

#include <cstdint>
#include <map>
#include <string>

#include "yqCommunication/ProtocolCodec.h"

namespace comm_protocol {
class DataPool;
}

namespace comm {

// The endpoint one side advertises so that the other can connect to it.
struct stAutoConnectInfo {
    std::string uuid;    // the robot whose display link is meant
    int32_t type{0};     // connection type of the endpoint (2: TCP), as stCommConfig::type
    int32_t pattern{0};  // codec pattern of the endpoint
    std::string host;    // address of the endpoint
    uint16_t port{0};    // port of the endpoint (the low 16 bits of what the wire carries)
};

class DisplayProto3 : public ProtocolCodec {
public:
    DisplayProto3() = default;

    // Replaces bytes with the datagram for value (zero bytes for a type the link does not carry);
    // always true.
    bool encode(VosVariant const& value, std::string* bytes) override;
    // True when bytes are a datagram whose member the robot accepts, with value replaced by it;
    // otherwise false, value untouched.
    bool decode(std::string const& bytes, VosVariant* value) override;
};

// Inserts every pair of the message's map into pool; a key pool already holds keeps its value.
void transformFromPbf(comm_protocol::DataPool const& msg, std::map<std::string, std::string>* pool);

}  // namespace comm
