#include "kit/loopback_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace testkit {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

std::uint16_t freePort(int type) {
    int const fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return 0;
    sockaddr_in address = loopback(0);
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) port = boundPort(fd);
    ::close(fd);
    return port;
}

bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string const kHead("\xFF\xFE\xFD\xFC", 4);
std::string const kTail("\xEF\xEE\xED\xEC", 4);

}  // namespace

std::uint16_t freeTcpPort() { return freePort(SOCK_STREAM); }
std::uint16_t freeUdpPort() { return freePort(SOCK_DGRAM); }

std::string stickyFrame(std::string const& payload) { return kHead + payload + kTail; }

std::vector<std::string> cutStickyFrames(std::string const& bytes, std::string* rest) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        std::size_t const head = bytes.find(kHead, at);
        if (head == std::string::npos) break;
        std::size_t const tail = bytes.find(kTail, head + 4);
        if (tail == std::string::npos) {
            at = head;
            break;
        }
        out.push_back(bytes.substr(head + 4, tail - head - 4));
        at = tail + 4;
    }
    if (rest != nullptr) *rest = bytes.substr(std::min(at, bytes.size()));
    return out;
}

TcpPeerClient::~TcpPeerClient() { close(); }

bool TcpPeerClient::connectTo(std::uint16_t port, int timeoutMs) {
    long long const end = nowMs() + timeoutMs;
    do {
        close();
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (nowMs() < end);
    close();
    return false;
}

bool TcpPeerClient::send(std::string const& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t const n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string TcpPeerClient::readAtLeast(std::size_t count, int timeoutMs) {
    long long const end = nowMs() + timeoutMs;
    while (received_.size() < count && nowMs() < end) {
        if (!readable(fd_, 20)) continue;
        char buffer[65536];
        ssize_t const n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
}

std::vector<std::string> TcpPeerClient::readFrames(std::size_t count, int timeoutMs) {
    long long const end = nowMs() + timeoutMs;
    while (cutStickyFrames(received_).size() < count && nowMs() < end) {
        if (!readable(fd_, 20)) continue;
        char buffer[65536];
        ssize_t const n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received_.append(buffer, static_cast<std::size_t>(n));
    }
    return cutStickyFrames(received_);
}

bool TcpPeerClient::waitClosed(int timeoutMs) {
    long long const end = nowMs() + timeoutMs;
    while (nowMs() < end) {
        if (!readable(fd_, 20)) continue;
        char buffer[4096];
        ssize_t const n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
        received_.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
}

void TcpPeerClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

TcpPeerServer::TcpPeerServer(std::uint16_t port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = loopback(port);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    port_ = boundPort(listen_fd_);
    thread_ = std::thread([this] { run(); });
}

TcpPeerServer::~TcpPeerServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_fd_ >= 0) ::close(client_fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

void TcpPeerServer::run() {
    while (!stop_) {
        int client = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            client = client_fd_;
        }
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {client, POLLIN, 0}};
        if (::poll(p, client >= 0 ? 2 : 1, 20) <= 0) continue;
        if (p[0].revents & POLLIN) {
            int const fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (client_fd_ >= 0) ::close(client_fd_);
                client_fd_ = fd;
                ++accepted_;
            }
        }
        if (client >= 0 && (p[1].revents & (POLLIN | POLLHUP))) {
            char buffer[65536];
            ssize_t const n = ::recv(client, buffer, sizeof buffer, 0);
            std::lock_guard<std::mutex> lock(mutex_);
            if (n > 0) {
                received_.append(buffer, static_cast<std::size_t>(n));
            } else if (client_fd_ == client) {
                ::close(client_fd_);
                client_fd_ = -1;
            }
        }
    }
}

bool TcpPeerServer::waitAccepted(int count, int timeoutMs) const {
    long long const end = nowMs() + timeoutMs;
    while (accepted_.load() < count) {
        if (nowMs() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string TcpPeerServer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool TcpPeerServer::send(std::string const& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_fd_ < 0) return false;
    return ::send(client_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void TcpPeerServer::dropClient() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_fd_ >= 0) ::close(client_fd_);
    client_fd_ = -1;
}

UdpPeer::UdpPeer(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopback(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) port_ = boundPort(fd_);
}

UdpPeer::~UdpPeer() {
    if (fd_ >= 0) ::close(fd_);
}

bool UdpPeer::sendTo(std::uint16_t port, std::string const& bytes) {
    sockaddr_in address = loopback(port);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(bytes.size());
}

bool UdpPeer::receive(std::string& bytes, int timeoutMs, std::uint16_t* from) {
    if (!readable(fd_, timeoutMs)) return false;
    std::string buffer(65536, '\0');
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ssize_t const n =
        ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&address), &length);
    if (n < 0) return false;
    bytes.assign(buffer.data(), static_cast<std::size_t>(n));
    if (from != nullptr) *from = ntohs(address.sin_port);
    return true;
}

}  // namespace testkit
