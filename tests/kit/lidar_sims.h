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

// The Wj716 and the Wj716 mini, over TCP or UDP. The Wj716 streams scans on its own (TCP: to the
// connected client; UDP: to the address and port its last query came from) and answers the version
// query; the mini streams after the start command, stops after the stop command and answers the
// version query with its class-6 frame. 25 scans a second of 4 frames each. With `mixErrors` (Wj716
// only) every third scan is written in pieces with garbage in front, and every fifth scan carries a
// part with a wrong check byte (that scan is lost).
struct WjSimOptions {
    bool mini = false;
    bool udp = false;
    bool mixErrors = false;
    std::string firmware = "FW-1.2.3";
    std::string algorithm = "ALG-4.5";
    int port = 0;
};

class WjSim {
public:
    WjSim(WjSimOptions options, std::vector<std::uint16_t> distMm, std::vector<std::uint16_t> intensity);
    ~WjSim();
    int port() const { return options_.udp ? udp_->port() : tcp_->port(); }
    int scansSent() const { return scans_.load(); }
    int versionQueries() const { return queries_.load(); }
    int starts() const { return starts_.load(); }
    int stops() const { return stops_.load(); }
    // The mini's device fault code in its data frames (0: none).
    void setFault(std::uint16_t code) { fault_.store(code); }
    // Stops and resumes the stream (the TCP client is dropped while paused).
    void pause(bool on) { paused_.store(on); }

private:
    void run();
    void handleCommand(Bytes const& frame, int fromPort);
    void sendScan();
    void send(Bytes const& bytes);

    WjSimOptions options_;
    std::vector<std::uint16_t> dist_, intens_;
    std::unique_ptr<TcpPeer> tcp_;
    std::unique_ptr<UdpPeer> udp_;
    int clientPort_ = 0;  // UDP: where the last command came from
    bool streaming_ = false;
    std::uint32_t counter_ = 1000;
    std::atomic<int> scans_{0}, queries_{0}, starts_{0}, stops_{0};
    std::atomic<std::uint16_t> fault_{0};
    std::atomic<bool> paused_{false};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// The DE4511: once "RAuto" 01 87 80 has come, revolutions of four layers at 25 Hz, each layer in
// `sectors` packets; packets are written in pieces with garbage between revolutions.
class De4511Sim {
public:
    explicit De4511Sim(int sectors = 3, int pointsPerSector = 40, std::uint16_t rangeMm = 2000, int port = 0);
    ~De4511Sim();
    int port() const { return peer_.port(); }
    int revolutionsSent() const { return sent_.load(); }
    int starts() const { return starts_.load(); }
    void pause(bool on) { paused_.store(on); }

private:
    void run();
    TcpPeer peer_;
    int sectors_, points_;
    std::uint16_t range_;
    std::atomic<int> sent_{0}, starts_{0};
    std::atomic<bool> paused_{false};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// An LDS lidar on UDP: once the start command "0x00" has come (on its command port) it streams
// revolutions of 10 packets of 36 points at 10 Hz to the port the command came from. With `mixErrors`
// every fourth revolution has a packet with a wrong checksum and every fifth is followed by a warning
// message with fault flag 1 and code 7.
class LdsSim {
public:
    // `port`: the command port it listens on (0: a free one; a lidar listens on 6543).
    LdsSim(int firstDeg, std::uint16_t rangeMm, bool mixErrors = false, int port = 0);
    ~LdsSim();
    int port() const { return peer_.port(); }
    int starts() const { return starts_.load(); }
    int revolutionsSent() const { return sent_.load(); }
    void pause(bool on) { paused_.store(on); }

private:
    void run();
    UdpPeer peer_;
    int firstDeg_;
    std::uint16_t range_;
    bool mixErrors_;
    std::atomic<int> starts_{0}, sent_{0};
    std::atomic<bool> paused_{false};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace testkit

namespace testkit {

// A Rich lidar on UDP: streams to 127.0.0.1:`toPort` from its own port a continuous sweep of blocks of
// 1.60° (3600 points a revolution, the first block of each revolution at azimuth 0) at `revPerSecond`
// revolutions a second, packets of 12 blocks with a timestamp in microseconds. With `mixErrors` every
// 200th datagram is cut short and every 290th carries a wrong mark (those blocks are lost).
class RichSim {
public:
    RichSim(int toPort, int revPerSecond = 10, std::uint16_t depthMm = 2000, bool mixErrors = false);
    ~RichSim();
    int packetsSent() const { return sent_.load(); }
    void pause(bool on) { paused_.store(on); }

private:
    void run();
    UdpPeer peer_;
    int toPort_, revPerSecond_;
    std::uint16_t depth_;
    bool mixErrors_;
    std::atomic<int> sent_{0};
    std::atomic<bool> paused_{false};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace testkit
