#pragma once
// The pose frames on SocketCAN: 997 position (x, y in mm, int32 little-endian), 998 heading (0.0001 rad,
// int16 little-endian, bytes 2-7 zero), 999 the first 8 bytes of the current map name.
//
// CanFrameSink is the seam between the link and the bus: PoseCanSender writes real SocketCAN frames
// (a raw, transmit-only socket), tests hand the link a recording sink instead.
//
// Every `error` argument may be null; on failure it receives the reason and an encoder leaves the frame
// unchanged.

#include <array>
#include <cstdint>
#include <string>

namespace pose_can {

struct CurrentPose {
    double x = 0.0;  // m
    double y = 0.0;  // m
};

struct CurrentPoseFrame {
    std::uint32_t id = 0;  // standard 11-bit identifier, no flags
    std::array<std::uint8_t, 8> data{};
};

bool encodeCurrentPosition(CurrentPose const& pose, CurrentPoseFrame& frame, std::string* error);
bool encodeCurrentYaw(double yaw, CurrentPoseFrame& frame, std::string* error);
bool encodeMapName(std::string const& name, CurrentPoseFrame& frame, std::string* error);

// Where pose frames go. Used by one thread at a time (the link's worker).
class CanFrameSink {
public:
    virtual ~CanFrameSink() = default;
    virtual bool open(std::string const& interface, std::string* error) = 0;
    virtual bool sendFrame(CurrentPoseFrame const& frame, std::string* error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

// A Linux SocketCAN raw socket bound to one interface, with an empty receive filter.
class PoseCanSender : public CanFrameSink {
public:
    PoseCanSender() = default;
    ~PoseCanSender() override;
    PoseCanSender(PoseCanSender const&) = delete;
    PoseCanSender& operator=(PoseCanSender const&) = delete;

    // Closes any open socket, then opens one on `interface` (at most 15 characters).
    bool open(std::string const& interface, std::string* error) override;
    // One 16-byte classic frame in one write, data length 8.
    bool sendFrame(CurrentPoseFrame const& frame, std::string* error) override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace pose_can
