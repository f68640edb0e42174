#include "kit/controller_sim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testkit {
namespace {

std::uint64_t wallMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

sockaddr_in loopbackTo(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

std::int64_t le(Bytes const& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    if (bytes == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return static_cast<std::int64_t>(v);
}

std::string text(Bytes const& b, std::size_t at, std::size_t width) {
    std::string out(reinterpret_cast<char const*>(b.data() + at), width);
    std::size_t const end = out.find('\0');
    return end == std::string::npos ? out : out.substr(0, end);
}

}  // namespace

Bytes controllerFrame(std::uint8_t group, std::uint8_t type, Bytes const& payload) {
    Bytes out;
    out.reserve(payload.size() + 5);
    for (std::uint8_t b : {std::uint8_t{0xAC}, std::uint8_t{0xED}, group, type}) out.push_back(b);
    for (std::uint8_t b : payload) out.push_back(b);
    std::uint8_t check = 0;
    for (std::size_t i = 2; i < out.size(); ++i) check ^= out[i];
    out.push_back(check);
    return out;
}

bool controllerCheckOk(Bytes const& frame) {
    if (frame.size() < 3) return false;
    std::uint8_t check = 0;
    for (std::size_t i = 2; i + 1 < frame.size(); ++i) check ^= frame[i];
    return check == frame.back();
}

void putLe32(Bytes& out, std::int32_t value) {
    auto const v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putLe64(Bytes& out, std::int64_t value) {
    auto const v = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes odomTriple(std::int32_t a, std::int32_t b, std::int32_t c) {
    Bytes payload;
    putLe32(payload, a);
    putLe32(payload, b);
    putLe32(payload, c);
    return controllerFrame(0x17, 0x0A, payload);
}

Bytes odomPair(std::int32_t a, std::int32_t b) {
    Bytes payload;
    putLe32(payload, a);
    putLe32(payload, b);
    return controllerFrame(0x17, 0x0A, payload);
}

Bytes odomPose(std::int32_t xMm, std::int32_t yMm, std::int32_t thetaMrad, std::int64_t timeMs) {
    Bytes payload;
    putLe32(payload, xMm);
    putLe32(payload, yMm);
    putLe32(payload, thetaMrad);
    putLe64(payload, timeMs);
    return controllerFrame(0x17, 0x0A, payload);
}

bool decodePoseMessage(Bytes const& frame, ControllerPose& out) {
    // head 4, x y theta 12, time 8, map name 30, identifier 20, check 1
    if (frame.size() != 75 || frame[0] != 0xAC || frame[1] != 0xED || frame[2] != 0x17 || frame[3] != 0x01 ||
        !controllerCheckOk(frame)) {
        return false;
    }
    out.x = static_cast<std::int32_t>(le(frame, 4, 4));
    out.y = static_cast<std::int32_t>(le(frame, 8, 4));
    out.theta = static_cast<std::int32_t>(le(frame, 12, 4));
    out.timestamp = static_cast<std::uint64_t>(le(frame, 16, 8));
    out.map_name = text(frame, 24, 30);
    out.map_id = text(frame, 54, 20);
    return true;
}

ControllerSim::ControllerSim() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("ControllerSim: socket failed");
    sockaddr_in addr = loopbackTo(0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        ::close(fd_);
        throw std::runtime_error("ControllerSim: bind failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    receiver_ = std::thread([this] { receiveLoop(); });
}

ControllerSim::~ControllerSim() {
    stopStream();
    running_ = false;
    receiver_.join();
    ::close(fd_);
}

bool ControllerSim::send(int robotPort, Bytes const& frame) const {
    sockaddr_in to = loopbackTo(robotPort);
    return ::sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(frame.size());
}

bool ControllerSim::sendFromStranger(int robotPort, Bytes const& frame, char const* fromAddress) {
    int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromAddress, &from.sin_addr);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
    sockaddr_in to = loopbackTo(robotPort);
    ok = ok && ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                   static_cast<ssize_t>(frame.size());
    ::close(fd);
    return ok;
}

void ControllerSim::startStream(int robotPort, Bytes const& frame, int periodMs) {
    stopStream();
    streaming_ = true;
    streamer_ = std::thread([this, robotPort, frame, periodMs] {
        auto next = std::chrono::steady_clock::now();
        while (streaming_.load()) {
            send(robotPort, frame);
            next += std::chrono::milliseconds(periodMs);
            std::this_thread::sleep_until(next);
        }
    });
}

void ControllerSim::stopStream() {
    streaming_ = false;
    if (streamer_.joinable()) streamer_.join();
}

void ControllerSim::receiveLoop() {
    Bytes buffer(65536);
    while (running_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t const n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0) continue;
        ControllerFrame frame;
        frame.received_ms = wallMs();
        frame.bytes.assign(buffer.begin(), buffer.begin() + n);
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(std::move(frame));
    }
}

std::vector<ControllerFrame> ControllerSim::frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<ControllerFrame> ControllerSim::framesOf(std::uint8_t group, std::uint8_t type) const {
    std::vector<ControllerFrame> out;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto const& f : frames_) {
        if (f.bytes.size() >= 4 && f.bytes[2] == group && f.bytes[3] == type) out.push_back(f);
    }
    return out;
}

void ControllerSim::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
}

}  // namespace testkit
