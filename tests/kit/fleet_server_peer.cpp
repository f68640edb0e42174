#include "kit/fleet_server_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testkit {

namespace {

std::string const kHead("\xFF\xFE\xFD\xFC", 4);
std::string const kTail("\xEF\xEE\xED\xEC", 4);
constexpr std::size_t kMaxBuffer = 64u << 20;

bool writeAll(int fd, std::string const& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t const n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FleetServerPeer::FleetServerPeer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listen_fd_, 8) == 0) {
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    thread_ = std::thread([this] { run(); });
}

FleetServerPeer::~FleetServerPeer() {
    running_ = false;
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_fd_ >= 0) ::close(client_fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool FleetServerPeer::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_fd_ >= 0;
}

bool FleetServerPeer::send(std::string const& payload) { return sendRaw(kHead + payload + kTail); }

bool FleetServerPeer::sendRaw(std::string const& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_fd_ >= 0 && writeAll(client_fd_, bytes);
}

void FleetServerPeer::dropClient() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_fd_ >= 0) ::close(client_fd_);
    client_fd_ = -1;
    buffer_.clear();
}

std::vector<std::string> FleetServerPeer::frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<FleetServerPeer::TimedFrame> FleetServerPeer::timedFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TimedFrame> out;
    out.reserve(frames_.size());
    for (std::size_t i = 0; i < frames_.size(); ++i) out.push_back({frames_[i], frame_times_[i]});
    return out;
}

void FleetServerPeer::clearFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
    frame_times_.clear();
}

bool FleetServerPeer::waitFor(std::function<bool(std::vector<std::string> const&)> const& pred, int timeoutMs) const {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred(frames())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred(frames());
}

void FleetServerPeer::cutFrames() {
    for (;;) {
        std::size_t const head = buffer_.find(kHead);
        if (head == std::string::npos) {
            // Keep the last three bytes: they may be the start of a head.
            if (buffer_.size() > 3) buffer_.erase(0, buffer_.size() - 3);
            return;
        }
        std::size_t const tail = buffer_.find(kTail, head + kHead.size());
        if (tail == std::string::npos) {
            buffer_.erase(0, head);
            return;
        }
        frames_.push_back(buffer_.substr(head + kHead.size(), tail - head - kHead.size()));
        frame_times_.push_back(std::chrono::steady_clock::now());
        buffer_.erase(0, tail + kTail.size());
    }
}

void FleetServerPeer::run() {
    char chunk[65536];
    while (running_.load()) {
        int client = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            client = client_fd_;
        }
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {client, POLLIN, 0}};
        int const n = ::poll(fds, client >= 0 ? 2 : 1, 20);
        if (n <= 0) continue;
        if (fds[0].revents & POLLIN) {
            int const fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (client_fd_ >= 0) ::close(client_fd_);
                client_fd_ = fd;
                buffer_.clear();
                ++accepted_;
                continue;
            }
        }
        if (client >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t const got = ::recv(client, chunk, sizeof chunk, 0);
            std::lock_guard<std::mutex> lock(mutex_);
            if (client_fd_ != client) continue;  // replaced or dropped meanwhile
            if (got <= 0) {
                ::close(client_fd_);
                client_fd_ = -1;
                buffer_.clear();
                continue;
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
            if (buffer_.size() > kMaxBuffer) buffer_.clear();
            cutFrames();
        }
    }
}

}  // namespace testkit
