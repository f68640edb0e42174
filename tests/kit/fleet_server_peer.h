#pragma once
// FleetServerPeer: a fleet server on 127.0.0.1 for the robot's fleet links (robot-data protocol 3 and
// the second fleet-server protocol 7). It listens on a free port, accepts the robot's TCP connection
// (the newest one is the current one), cuts what arrives into sticky frames (FF FE FD FC, payload,
// EF EE ED EC) written from the frame layout, independently of the robot's parser, and records every
// payload. send() writes one payload, framed the same way, to the current connection.
//
// The peer knows nothing of the messages: tests build and read payloads with the plain protocol-buffer
// classes (comm_protocol::RobotData, rcs_proto3::RobotMessage), so no expectation comes from the
// robot's own codec.
//
// Threading: one background thread accepts and reads; every public call may come from any thread
// (recorded payloads and the current connection are guarded by a mutex).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

class FleetServerPeer {
public:
    FleetServerPeer();
    ~FleetServerPeer();
    FleetServerPeer(FleetServerPeer const&) = delete;
    FleetServerPeer& operator=(FleetServerPeer const&) = delete;

    int port() const { return port_; }
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }
    // True while a robot connection is open.
    bool connected() const;
    // Writes one sticky frame holding payload to the current connection; false without one.
    bool send(std::string const& payload);
    // Writes raw bytes (junk, partial frames) to the current connection; false without one.
    bool sendRaw(std::string const& bytes);
    // Closes the current connection (the peer keeps listening).
    void dropClient();
    // Every payload received so far, in order.
    std::vector<std::string> frames() const;
    // The same with the moment each was cut from the stream (steady clock).
    struct TimedFrame {
        std::string payload;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<TimedFrame> timedFrames() const;
    void clearFrames();
    // Waits up to timeoutMs until pred(frames()) holds; the last check's result.
    bool waitFor(std::function<bool(std::vector<std::string> const&)> const& pred, int timeoutMs = 10000) const;

private:
    void run();
    void cutFrames();  // called with mutex_ held

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> running_{true};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    int client_fd_ = -1;               // guarded by mutex_
    std::string buffer_;               // guarded by mutex_: bytes not yet cut
    std::vector<std::string> frames_;  // guarded by mutex_
    std::vector<std::chrono::steady_clock::time_point> frame_times_;  // guarded by mutex_: one per frame
    std::thread thread_;
};

}  // namespace testkit
