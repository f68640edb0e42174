#pragma once
// A vehicle-controller simulator on 127.0.0.1 for the driver module's tests, written from the link's
// frame tables and independent of the robot's own encoder: it builds odometry and command frames
// (AC ED, group, type, payload, XOR check byte over everything after the two head bytes), sends them to
// the robot's listen port, collects every frame the robot sends back on a thread of its own and decodes
// the pose message.
//
// Odometry fields are little-endian int32 from byte 4 (kind 1 adds an int64 time at byte 16); the pose
// message AC ED 17 01 carries x, y, theta as little-endian int32 in mm and mrad, a little-endian u64
// time, a 30-byte map name and a 20-byte identifier; other frames carry big-endian numbers.
//
// Threading: the sim's calls come from one test thread; the receive thread and the odometry thread only
// touch the received list under the sim's mutex and the socket.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/loopback_peers.h"

namespace testkit {

// AC ED group type payload check.
Bytes controllerFrame(std::uint8_t group, std::uint8_t type, Bytes const& payload);
// The XOR of bytes 2 .. n-2 compared with byte n-1.
bool controllerCheckOk(Bytes const& frame);
// Little-endian field writers.
void putLe32(Bytes& out, std::int32_t value);
void putLe64(Bytes& out, std::int64_t value);
// Odometry frames (type 0x0A, group 0x17): three int32 (kinds 0 and 11), two int32 (kinds 2 to 5), or
// the pose with its time (kind 1).
Bytes odomTriple(std::int32_t a, std::int32_t b, std::int32_t c);
Bytes odomPair(std::int32_t a, std::int32_t b);
Bytes odomPose(std::int32_t xMm, std::int32_t yMm, std::int32_t thetaMrad, std::int64_t timeMs);

// A decoded pose message.
struct ControllerPose {
    std::int32_t x = 0;      // mm
    std::int32_t y = 0;      // mm
    std::int32_t theta = 0;  // mrad
    std::uint64_t timestamp = 0;
    std::string map_name;
    std::string map_id;
};
// True when the frame is a pose message with a good check byte.
bool decodePoseMessage(Bytes const& frame, ControllerPose& out);

struct ControllerFrame {
    std::uint64_t received_ms = 0;  // wall clock
    Bytes bytes;
};

class ControllerSim {
public:
    // Binds 127.0.0.1 on a free port and starts collecting.
    ControllerSim();
    ~ControllerSim();
    ControllerSim(ControllerSim const&) = delete;
    ControllerSim& operator=(ControllerSim const&) = delete;

    int port() const { return port_; }
    bool send(int robotPort, Bytes const& frame) const;
    // Sends one datagram to 127.0.0.1:robotPort from a socket bound to another loopback address
    // (127.0.0.2 by default), as a stranger on the robot's network would.
    static bool sendFromStranger(int robotPort, Bytes const& frame, char const* fromAddress = "127.0.0.2");

    // Sends `frame` every periodMs on a thread of its own until stopStream().
    void startStream(int robotPort, Bytes const& frame, int periodMs);
    void stopStream();

    // Frames received so far (oldest first), all or those whose bytes 2 and 3 are group and type.
    std::vector<ControllerFrame> frames() const;
    std::vector<ControllerFrame> framesOf(std::uint8_t group, std::uint8_t type) const;
    void clear();

private:
    void receiveLoop();

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> running_{true};
    std::thread receiver_;
    std::atomic<bool> streaming_{false};
    std::thread streamer_;
    mutable std::mutex mutex_;
    std::vector<ControllerFrame> frames_;  // guarded by mutex_
};

}  // namespace testkit
