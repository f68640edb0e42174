#include "kit/dispatch_server_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace testkit {

namespace {

std::uint32_t dispatchRead32(std::uint8_t const* at) {
    return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
}

std::uint16_t dispatchRead16(std::uint8_t const* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }

sockaddr_in dispatchLoopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

}  // namespace

DispatchServerPeer::DispatchServerPeer(int port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Room for bursts (many replies sent at once) while the receive thread waits for a busy machine.
    int const bufferBytes = 1 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
    sockaddr_in local = dispatchLoopback(port);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0) {
        socklen_t size = sizeof(local);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
        port_ = ntohs(local.sin_port);
    }
    thread_ = std::thread([this] { receiveLoop(); });
}

DispatchServerPeer::~DispatchServerPeer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

void DispatchServerPeer::setAnswer(std::uint16_t type, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[type] = std::move(answer);
}

std::vector<std::uint8_t> DispatchServerPeer::frame(std::uint16_t type, std::uint32_t messageId,
                                                    std::vector<std::uint8_t> const& body) {
    std::vector<std::uint8_t> bytes(32 + body.size(), 0);
    bytes[0] = 'G';
    bytes[1] = 'B';
    bytes[2] = 'P';
    bytes[3] = '$';
    std::size_t const length = bytes.size();
    bytes[4] = static_cast<std::uint8_t>(length >> 8);
    bytes[5] = static_cast<std::uint8_t>(length);
    bytes[6] = static_cast<std::uint8_t>(type >> 8);
    bytes[7] = static_cast<std::uint8_t>(type);
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<std::uint8_t>(messageId >> (24 - 8 * i));
    std::copy(body.begin(), body.end(), bytes.begin() + 32);
    return bytes;
}

void DispatchServerPeer::put32(std::vector<std::uint8_t>& body, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(value >> (24 - 8 * i)));
}

std::vector<std::uint8_t> DispatchServerPeer::resultBody(std::uint32_t devNumber, std::uint32_t result,
                                                         std::string const& floorCode) {
    std::vector<std::uint8_t> body;
    put32(body, devNumber);
    put32(body, result);
    body.resize(12, 0);
    for (std::size_t i = 0; i < floorCode.size() && i < 2; ++i) body[9 + i] = static_cast<std::uint8_t>(floorCode[i]);
    return body;
}

std::vector<std::uint8_t> DispatchServerPeer::stateReportCfgBody(std::uint32_t periodMs) {
    std::vector<std::uint8_t> body(4, 0);
    put32(body, periodMs);
    body.resize(16, 0);
    return body;
}

std::vector<std::uint8_t> DispatchServerPeer::alertCfgBody(std::uint32_t address, std::uint16_t port) {
    std::vector<std::uint8_t> body(4, 0);
    put32(body, address);
    body.resize(24, 0);
    body.push_back(static_cast<std::uint8_t>(port >> 8));
    body.push_back(static_cast<std::uint8_t>(port));
    body.resize(28, 0);
    return body;
}

std::vector<std::uint8_t> DispatchServerPeer::batteryRequestBody(std::uint16_t periodMs) {
    std::vector<std::uint8_t> body(8, 0);
    body[4] = static_cast<std::uint8_t>(periodMs >> 8);
    body[5] = static_cast<std::uint8_t>(periodMs);
    return body;
}

std::vector<std::uint8_t> DispatchServerPeer::abilityQueryBody() { return std::vector<std::uint8_t>(4, 0); }

bool DispatchServerPeer::request(int toPort, std::uint16_t type, std::uint32_t messageId,
                                 std::vector<std::uint8_t> const& body) const {
    return sendRaw(toPort, frame(type, messageId, body));
}

bool DispatchServerPeer::sendRaw(int toPort, std::vector<std::uint8_t> const& bytes) const {
    sockaddr_in const to = dispatchLoopback(toPort);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr const*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(bytes.size());
}

std::vector<DispatchMessage> DispatchServerPeer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<DispatchMessage> DispatchServerPeer::receivedOf(std::uint16_t type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DispatchMessage> out;
    for (DispatchMessage const& m : received_)
        if (m.type == type) out.push_back(m);
    return out;
}

void DispatchServerPeer::clearReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

bool DispatchServerPeer::waitForType(std::uint16_t type, std::size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t n = 0;
        for (DispatchMessage const& m : received_) n += m.type == type;
        return n >= count;
    });
}

bool DispatchServerPeer::waitForReply(std::uint16_t type, std::uint32_t messageId, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (DispatchMessage const& m : received_)
            if (m.type == type && m.messageId == messageId) return true;
        return false;
    });
}

void DispatchServerPeer::receiveLoop() {
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
        }
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t size = sizeof(from);
        ssize_t const got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (got < 0) continue;
        DispatchMessage message;
        message.at = std::chrono::steady_clock::now();
        message.bytes.assign(buffer.begin(), buffer.begin() + got);
        message.fromPort = ntohs(from.sin_port);
        if (got >= 4) message.magic.assign(buffer.begin(), buffer.begin() + 4);
        if (got >= 12) {
            message.length = dispatchRead16(buffer.data() + 4);
            message.type = dispatchRead16(buffer.data() + 6);
            message.messageId = dispatchRead32(buffer.data() + 8);
        }
        if (got >= 36) message.devNumber = dispatchRead32(buffer.data() + 32);
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(message);
            auto const scripted = answers_.find(message.type);
            if (scripted != answers_.end()) answer = scripted->second;
        }
        arrived_.notify_all();
        // Only a loopback sender is answered (the socket is bound to 127.0.0.1, so it is one).
        if (answer) {
            std::vector<std::uint8_t> const reply = answer(message);
            if (!reply.empty()) sendRaw(message.fromPort, reply);
        }
    }
}

}  // namespace testkit
