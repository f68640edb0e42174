#pragma once
// Lidar simulators on 127.0.0.1 for the TCP lidars, each a server on its own thread speaking the frames
// of kit/lidar_frames.h:
//   SickSim:    answers "sRN LMPscancfg" with the scan configuration, streams scan telegrams at 25 Hz once
//               "sEN LMDscandata 1" has come.
//   Ust05laSim: answers "BM" and each "GE" request with one reply.
//   R2000Sim:   an HTTP server (cpp-httplib) for the handle and start commands and a data port that
//               streams scans of 3600 points in 10 packets at 25 Hz once a client is connected.
// A simulator is stopped by destroying it; one made again on the same port comes back there.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/lidar_frames.h"
#include "kit/loopback_peers.h"

namespace testkit {

class SickSim {
public:
    // Scans of `dist` (mm) with remissions `rssi` (may be empty), 1081 beams of 0.25° from −45° to 225°.
    SickSim(std::vector<std::uint32_t> dist, std::vector<std::uint32_t> rssi, int port = 0);
    ~SickSim();
    int port() const { return peer_.port(); }
    void setOutputs(unsigned outputs) { outputs_.store(outputs); }
    int telegramsSent() const { return sent_.load(); }

private:
    void run();
    TcpPeer peer_;
    std::vector<std::uint32_t> dist_, rssi_;
    std::atomic<unsigned> outputs_{0};
    std::atomic<int> sent_{0};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

class Ust05laSim {
public:
    // Each "GE" request is answered with one record per step from `record(step)` (distance, intensity).
    Ust05laSim(std::function<std::pair<unsigned, unsigned>(int step)> record, int port = 0);
    ~Ust05laSim();
    int port() const { return peer_.port(); }
    int requests() const { return requests_.load(); }
    // The commands received, in order (without line feeds).
    std::vector<std::string> commands() const;

private:
    void run();
    TcpPeer peer_;
    std::function<std::pair<unsigned, unsigned>(int)> record_;
    std::atomic<int> requests_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

class R2000Sim {
public:
    R2000Sim();
    ~R2000Sim();
    int httpPort() const { return httpPort_; }
    int dataPort() const { return data_.port(); }
    int handleRequests() const { return handleRequests_.load(); }
    // Watchdog feeds received on the data connection.
    int feeds() const { return feeds_.load(); }
    // Stops the data stream and closes its connection (the HTTP server stays).
    void pause(bool on) { paused_.store(on); }

private:
    void stream();
    struct Http;
    std::unique_ptr<Http> http_;
    int httpPort_ = 0;
    TcpPeer data_;
    std::atomic<int> handleRequests_{0};
    std::atomic<int> feeds_{0};
    std::atomic<bool> paused_{false};
    std::atomic<bool> running_{true};
    std::thread httpThread_;
    std::thread streamThread_;
};

}  // namespace testkit
