#pragma once
// DisplayClient: an operator display on 127.0.0.1 for the robot's display link. It offers its own TCP
// endpoint to the robot by UDP (an online datagram naming the robot's uuid), sends heartbeats the same
// way, listens on a free TCP port for the robot's connection back (sticky frames, through the fleet
// peer's listener), sends settings and operator tasks on that connection, and records every datagram
// the robot sends, joining image pieces into whole JPEG images.
//
// Written on the plain protocol-buffer classes of the display schema (comm_protocol::UiDatagram), so
// no expectation comes from the robot's own codec.
//
// Threading: the listener reads on its own thread; every public call may come from any thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kit/fleet_server_peer.h"
#include "kit/loopback_peers.h"
#include "proto/uidata.pb.h"

namespace testkit {

class DisplayClient {
public:
    // One camera image put together from its pieces.
    struct JoinedImage {
        int camera = 0;
        int width = 0;
        int height = 0;
        std::string jpeg;
    };

    DisplayClient() = default;

    int tcpPort() const { return listener_.port(); }
    int udpPort() const { return udp_.port(); }
    int accepted() const { return listener_.accepted(); }
    bool connected() const { return listener_.connected(); }

    // An offer of this client's TCP endpoint (type 2, pattern 2, 127.0.0.1) for uuid to the robot's
    // UDP port.
    bool offer(int robotUdpPort, std::string const& uuid);
    bool heartbeat(int robotUdpPort, std::string const& uuid);
    // Raw datagram bytes to the robot's UDP port.
    bool sendUdp(int robotUdpPort, std::string const& bytes) { return udp_.sendTo(robotUdpPort, bytes); }
    // Waits for one datagram on the client's UDP port and parses it; false on time-out or junk.
    bool receiveUdp(comm_protocol::UiDatagram& out, int timeoutMs);

    // On the robot's connection back, one framed datagram each.
    bool sendPool(std::map<std::string, std::string> const& pairs);
    bool sendTask(comm_protocol::RobotTask const& task);
    bool sendFrame(std::string const& payload) { return listener_.send(payload); }
    bool sendRaw(std::string const& bytes) { return listener_.sendRaw(bytes); }
    void dropRobot() { listener_.dropClient(); }

    // Every datagram received on the TCP connection so far that parses (junk is skipped).
    std::vector<comm_protocol::UiDatagram> datagrams() const;
    int count(comm_protocol::UiDatagram::ItemCase item) const;
    // Waits until at least n datagrams of item have arrived.
    bool waitCount(comm_protocol::UiDatagram::ItemCase item, int n, int timeoutMs = 10000) const;
    // Whole images: pieces grouped by camera and time stamp, complete groups in arrival order.
    std::vector<JoinedImage> images() const;
    void clear() { listener_.clearFrames(); }

private:
    FleetServerPeer listener_;
    UdpPeer udp_;
};

}  // namespace testkit
