/*
 * Packs position, heading and map name into 8-byte CAN payloads and writes them to a raw SocketCAN
 * socket. The encoders are stateless and fill in both id and data, so their frames can go straight
 * to sendFrame(). The sender's one piece of state is fd_, where -1 means closed; open() must have
 * succeeded before a frame is sent.
 */
#include "yqDriver/PoseCan.h"

#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

namespace pose_can {
namespace {

constexpr double kTwoPi = 6.28318530717958647692;

void fail(std::string* error, std::string const& reason) {
    if (error != nullptr) *error = reason;
}

// Shifting makes the byte order independent of the host: 1500 (0x5DC) in four bytes becomes DC 05
// 00 00.
void putLittleEndian(std::uint32_t value, std::uint8_t* out, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

// Metres to whole millimetres, halves away from zero; false with the reason when it cannot.
bool toMillimetres(double value, char const* name, std::int32_t& out, std::string* error) {
    if (!std::isfinite(value)) {
        fail(error, std::string(name) + " is not finite");
        return false;
    }
    double const mm = std::round(value * 1000.0);
    // The range is tested while the value is still a double, because converting an out-of-range
    // double to int32_t is undefined.
    if (mm < -2147483648.0 || mm > 2147483647.0) {
        fail(error, std::string(name) + " exceeds the signed 32-bit millimetre range");
        return false;
    }
    out = static_cast<std::int32_t>(mm);
    return true;
}

}  // namespace

bool encodeCurrentPosition(CurrentPose const& pose, CurrentPoseFrame& frame, std::string* error) {
    std::int32_t x = 0;
    std::int32_t y = 0;
    // Both coordinates are converted before the frame is touched, so a bad y cannot leave a new x
    // behind.
    if (!toMillimetres(pose.x, "x", x, error) || !toMillimetres(pose.y, "y", y, error)) return false;
    frame.id = 997;
    putLittleEndian(static_cast<std::uint32_t>(x), frame.data.data(), 4);
    putLittleEndian(static_cast<std::uint32_t>(y), frame.data.data() + 4, 4);
    return true;
}

bool encodeCurrentYaw(double yaw, CurrentPoseFrame& frame, std::string* error) {
    if (!std::isfinite(yaw)) {
        fail(error, "yaw is not finite");
        return false;
    }
    // Brings any number of turns into -pi to pi, whose 31416 steps at most fit 16 bits. A yaw of
    // 4.0 becomes about -2.2832 and is sent as -22832, bytes D0 A6.
    double const r = std::remainder(yaw, kTwoPi);
    double const value = std::round(r * 10000.0);
    if (value < -32768.0 || value > 32767.0) {
        fail(error, "yaw exceeds the signed 16-bit 0.0001-radian range");
        return false;
    }
    frame.id = 998;
    frame.data.fill(0);
    putLittleEndian(static_cast<std::uint16_t>(static_cast<std::int16_t>(value)), frame.data.data(), 2);
    return true;
}

bool encodeMapName(std::string const& name, CurrentPoseFrame& frame, std::string* error) {
    if (name.empty()) {
        fail(error, "map name is empty");
        return false;
    }
    frame.id = 999;
    frame.data.fill(0);
    // The zero fill above pads shorter names; a name of eight bytes or more leaves no room for a
    // terminating zero.
    std::memcpy(frame.data.data(), name.data(), std::min<std::size_t>(name.size(), 8));
    return true;
}

PoseCanSender::~PoseCanSender() { close(); }

bool PoseCanSender::open(std::string const& interface, std::string* error) {
    close();
    // Checked before anything is opened, so the reason is the same on a machine without CAN support.
    if (interface.size() > 15) {
        fail(error, "CAN interface name is too long");
        return false;
    }
    int const fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) {
        fail(error, "create CAN socket failed");
        return false;
    }
    // Failures from here on must close the local descriptor. fd_ is assigned only at the very end,
    // so isOpen() stays false after each of them.
    auto const giveUp = [&](std::string const& reason) {
        ::close(fd);
        fail(error, reason);
        return false;
    };
    unsigned const index = ::if_nametoindex(interface.c_str());
    if (index == 0) return giveUp("find CAN interface failed: " + interface);
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(index);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return giveUp("bind CAN interface failed: " + interface);
    }
    // An empty filter list makes the kernel deliver nothing to this socket, so unread bus traffic
    // does not pile up in its receive queue.
    if (::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FILTER, nullptr, 0) != 0) {
        return giveUp("configure transmit-only CAN socket failed");
    }
    fd_ = fd;
    return true;
}

bool PoseCanSender::sendFrame(CurrentPoseFrame const& frame, std::string* error) {
    if (fd_ < 0) {
        fail(error, "pose CAN socket is not open");
        return false;
    }
    can_frame raw{};
    raw.can_id = frame.id;
    raw.can_dlc = 8;
    std::memcpy(raw.data, frame.data.data(), 8);
    if (::write(fd_, &raw, sizeof raw) != static_cast<ssize_t>(sizeof raw)) {
        fail(error, "write pose CAN frame failed");
        return false;
    }
    return true;
}

void PoseCanSender::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Resetting to -1 makes a second close() harmless; otherwise the destructor could close a
        // descriptor number that the system has since reused.
        fd_ = -1;
    }
}

}  // namespace pose_can
