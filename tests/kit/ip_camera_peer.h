#pragma once
// The network camera on loopback: a thread with its own UDP sockets on 127.0.0.1 that plays an IPC36M
// camera. It answers every parameter command (0x20) with a parameter answer (0xA0, result settable),
// follows start/stop commands (0x30), sends state messages (0xB0, bit 0 while it streams) to the
// robot's command port at a settable period, and sends JPEG frames (encoded by the test) cut into
// image datagrams to the robot's image port: on request, or at a period while it streams.
//
// Ports: the camera's command port is bound here (free), with the robot's command port (camera port
// + 100) checked free; the robot's image port is picked free. Traffic goes to 127.0.0.1 only.
// Thread-safe; every accessor copies under one lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

using Bytes = std::vector<std::uint8_t>;

// The image datagrams of one frame: fragment 0 carries the 84-byte frame header (width at datagram
// bytes 18-19, height at 20-21, JPEG byte count at 22-25, little-endian) and the first JPEG bytes;
// every fragment carries at most `payload` bytes after its 6-byte head; the last has bit 15 set.
// byteCount overrides the header's byte count (-1: the JPEG size).
std::vector<Bytes> ipFrameDatagrams(Bytes const& jpeg, std::uint16_t width, std::uint16_t height, int payload,
                                    long byteCount = -1);

// A grey test picture (gradient plus `seed`) encoded as JPEG at the given quality.
Bytes greyJpeg(int width, int height, int seed, int quality = 85);
// A grey picture of seeded noise encoded as JPEG: large frames that need many datagrams.
Bytes noiseJpeg(int width, int height, int seed, int quality = 85);

class IpCameraPeer {
public:
    IpCameraPeer();
    ~IpCameraPeer();
    IpCameraPeer(IpCameraPeer const&) = delete;
    IpCameraPeer& operator=(IpCameraPeer const&) = delete;

    std::uint16_t commandPort() const { return command_port_; }             // the camera's conf_port
    std::uint16_t robotCommandPort() const { return command_port_ + 100; }  // where the robot listens
    std::uint16_t robotImagePort() const { return robot_image_port_; }      // the robot's img_port

    // State messages every periodMs (0: none). Initially 0.
    void setStatePeriodMs(int periodMs);
    // The result byte of parameter answers (0 accepted).
    void setAnswerResult(std::uint8_t result);
    // While streaming, send `jpeg` every periodMs in fragments of `payload` bytes (empty jpeg: none).
    void setStream(Bytes jpeg, std::uint16_t width, std::uint16_t height, int payload, int periodMs);
    // Silent: no answers, state messages or frames (commands are still recorded).
    void setSilent(bool silent);

    void sendImageDatagram(Bytes const& datagram);
    void sendFrame(Bytes const& jpeg, std::uint16_t width, std::uint16_t height, int payload);
    void sendState(bool streaming);
    // Any datagram from the camera's command port to the robot's command port.
    void sendCommandDatagram(Bytes const& datagram);

    // Every command datagram received, in order, and the source port of the last one.
    std::vector<Bytes> commands() const;
    int countCommands(std::uint8_t code) const;
    int lastStartValue() const;  // -1 before any start/stop command
    std::uint16_t lastCommandSourcePort() const;
    bool streaming() const { return streaming_.load(); }
    int framesSent() const { return frames_sent_.load(); }
    // Waits (real time, polling) until at least n commands of that code arrived.
    bool waitForCommands(std::uint8_t code, int n, int timeoutMs = 5000) const;

private:
    void run();
    void sendTo(int socket, std::uint16_t port, Bytes const& d);

    int command_socket_ = -1;
    int image_socket_ = -1;
    std::uint16_t command_port_ = 0;
    std::uint16_t robot_image_port_ = 0;

    mutable std::mutex mutex_;
    std::vector<Bytes> commands_;
    std::uint16_t last_source_port_ = 0;
    int state_period_ms_ = 0;
    std::uint8_t answer_result_ = 0;
    bool silent_ = false;
    Bytes stream_jpeg_;
    std::uint16_t stream_width_ = 0, stream_height_ = 0;
    int stream_payload_ = 1400;
    int stream_period_ms_ = 50;

    std::atomic<bool> streaming_{false};
    std::atomic<int> frames_sent_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace testkit
