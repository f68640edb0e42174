#include "kit/loopback_peers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace testkit {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

int boundPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

bool waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

}  // namespace

UdpPeer::UdpPeer(int port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) throw std::runtime_error("UdpPeer: socket failed");
    int const one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = loopback(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        ::close(fd_);
        throw std::runtime_error("UdpPeer: bind failed on port " + std::to_string(port));
    }
    port_ = boundPort(fd_);
}

UdpPeer::~UdpPeer() {
    if (fd_ >= 0) ::close(fd_);
}

bool UdpPeer::sendTo(int toPort, Bytes const& datagram) const {
    sockaddr_in to = loopback(toPort);
    ssize_t const n =
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return n == static_cast<ssize_t>(datagram.size());
}

bool UdpPeer::sendTo(int toPort, std::string const& datagram) const {
    return sendTo(toPort, Bytes(datagram.begin(), datagram.end()));
}

bool sendFromSecondLoopback(int toPort, Bytes const& datagram) {
    return sendFromLoopbackAddress(0x7F000002, toPort, datagram);  // 127.0.0.2
}

bool sendFromLoopbackAddress(std::uint32_t source, int toPort, Bytes const& datagram) {
    if ((source >> 24) != 0x7F) return false;  // never anything but loopback
    int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    sockaddr_in to = loopback(toPort);
    bool const ok = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                        static_cast<ssize_t>(datagram.size());
    ::close(fd);
    return ok;
}

bool UdpPeer::receive(Bytes& out, int& fromPort, int timeoutMs) const {
    if (!waitReadable(fd_, timeoutMs)) return false;
    out.assign(65536, 0);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t const n = ::recvfrom(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return false;
    out.resize(static_cast<std::size_t>(n));
    fromPort = ntohs(from.sin_port);
    return true;
}

TcpPeer::TcpPeer(int port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) throw std::runtime_error("TcpPeer: socket failed");
    int const one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = loopback(port);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        ::listen(listen_fd_, 4) < 0) {
        ::close(listen_fd_);
        throw std::runtime_error("TcpPeer: bind/listen failed on port " + std::to_string(port));
    }
    port_ = boundPort(listen_fd_);
    accept_thread_ = std::thread([this] { acceptLoop(); });
}

TcpPeer::~TcpPeer() {
    running_.store(false);
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (accept_thread_.joinable()) accept_thread_.join();
    ::close(listen_fd_);
    dropClient();
}

void TcpPeer::acceptLoop() {
    while (running_.load()) {
        if (!waitReadable(listen_fd_, 50)) continue;
        int const fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        if (client_fd_ >= 0) ::close(client_fd_);
        client_fd_ = fd;
        accepted_.fetch_add(1);
    }
}

bool TcpPeer::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_fd_ >= 0;
}

bool TcpPeer::waitClient(int timeoutMs) const {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!connected()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool TcpPeer::write(Bytes const& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_fd_ < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t const n = ::send(client_fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool TcpPeer::writeSplit(Bytes const& bytes, std::vector<std::size_t> const& cuts, int pauseMs) {
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        if (cut <= from || cut >= bytes.size()) continue;
        if (!write(Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(cut))))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        from = cut;
    }
    return write(Bytes(bytes.begin() + static_cast<long>(from), bytes.end()));
}

Bytes TcpPeer::read(int timeoutMs, std::size_t max) {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fd = client_fd_;
    }
    if (fd < 0 || !waitReadable(fd, timeoutMs)) return {};
    Bytes out(max);
    ssize_t const n = ::recv(fd, out.data(), out.size(), MSG_DONTWAIT);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

void TcpPeer::dropClient() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_fd_ >= 0) {
        ::close(client_fd_);
        client_fd_ = -1;
    }
}

Bytes concat(std::vector<Bytes> const& parts) {
    Bytes out;
    for (auto const& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes corrupted(Bytes bytes, std::size_t index, std::uint8_t mask) {
    if (index < bytes.size()) bytes[index] ^= mask;
    return bytes;
}

TcpPeerClient::~TcpPeerClient() { close(); }

bool TcpPeerClient::connectTo(int port, int timeoutMs) { return connectFrom(0x7F000001, port, timeoutMs); }

bool TcpPeerClient::connectFrom(std::uint32_t source, int port, int timeoutMs) {
    if ((source >> 24) != 0x7F) return false;  // never anything but loopback
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        close();
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source);
        if (source != 0x7F000001 && ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) break;
        sockaddr_in addr = loopback(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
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

bool TcpPeerClient::readSome(int timeoutMs) {
    if (!waitReadable(fd_, timeoutMs)) return true;
    char buffer[65536];
    ssize_t const n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::vector<std::string> TcpPeerClient::readFrames(std::size_t count, int timeoutMs) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (cutStickyFrames(received_).size() < count && std::chrono::steady_clock::now() < end) {
        if (!readSome(20)) break;
    }
    return cutStickyFrames(received_);
}

bool TcpPeerClient::waitClosed(int timeoutMs) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (!readSome(20)) return true;
    }
    return false;
}

void TcpPeerClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

// Ports handed out for the robot's own sockets come from below the kernel's ephemeral range (32768 and
// up by default): a port the kernel chose for a peer bound to 0, or for an outgoing connection of any
// test running beside this one, can then never be the one a module was just told to bind. Each process
// starts at its own place in the range and walks on, probing each port before handing it out.
//
// A probe alone does not keep the port: a test may leave its port unbound for a while (a client that
// waits for its server, a broker stopped and started again), and a test process walking the range from
// a nearby start would find it free and hand it out again. So every port handed out is also reserved for
// the rest of the process's life: a POSIX record lock on the port's byte of one lock file that all test
// processes of the machine share. The kernel drops the locks when the process ends, however it ends;
// they are not inherited by child processes, and the file is opened once and never closed (closing any
// descriptor of it would drop all of the process's locks).
int portLockFile() {
    static int const fd = ::open("/tmp/yq-test-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    return fd;
}

// Takes (F_WRLCK) or drops (F_UNLCK) the port's lock; true when done (or no lock file could be had:
// the probe alone decides then).
bool lockPort(int port, short type) {
    int const fd = portLockFile();
    if (fd < 0) return true;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = port;
    lock.l_len = 1;
    return ::fcntl(fd, F_SETLK, &lock) == 0;
}

// Reserves the port and probes it with a bind of its own; true when it is free and now reserved. The
// lock comes first: a port another test process holds is not even probed (a probe binds 127.0.0.1:port
// for a moment, which a test reading the kernel's socket table would see). A busy port's lock is
// dropped again.
bool reserveFreePort(int port, int type) {
    if (!lockPort(port, F_WRLCK)) return false;
    int const fd = ::socket(AF_INET, type, 0);
    bool free = false;
    if (fd >= 0) {
        sockaddr_in addr = loopback(port);
        free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
    }
    if (!free) lockPort(port, F_UNLCK);
    return free;
}

int freePort(int type) {
    constexpr int kFirst = 24000;
    constexpr int kCount = 8000;
    static std::atomic<int> next{static_cast<int>((static_cast<unsigned>(::getpid()) * 7919U) % kCount)};
    for (int tries = 0; tries < kCount; ++tries) {
        int const port = kFirst + next.fetch_add(1) % kCount;
        if (reserveFreePort(port, type)) return port;
    }
    return 0;
}

std::string const kStickyHead("\xFF\xFE\xFD\xFC", 4);
std::string const kStickyTail("\xEF\xEE\xED\xEC", 4);

}  // namespace

int freeTcpPort() { return freePort(SOCK_STREAM); }
int freeUdpPort() { return freePort(SOCK_DGRAM); }

int freeUdpPortPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int const port = freeUdpPort();
        if (port == 0) return 0;
        // A first port whose neighbour is taken stays reserved (unused) and the walk goes on.
        if (reserveFreePort(port + 1, SOCK_DGRAM)) return port;
    }
    return 0;
}

std::string stickyFrame(std::string const& payload) { return kStickyHead + payload + kStickyTail; }

std::vector<std::string> cutStickyFrames(std::string const& bytes) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        std::size_t const head = bytes.find(kStickyHead, at);
        if (head == std::string::npos) break;
        std::size_t const tail = bytes.find(kStickyTail, head + 4);
        if (tail == std::string::npos) break;
        out.push_back(bytes.substr(head + 4, tail - head - 4));
        at = tail + 4;
    }
    return out;
}

namespace {

// One socket of the kernel's tables bound (UDP) or listening (TCP) at a port.
struct TableSocket {
    std::string address;  // "127.0.0.2", "0.0.0.0"; "::" for an IPv6 socket of every address, else "" for IPv6
    bool v6 = false;
    unsigned long inode = 0;
};

std::vector<TableSocket> tableSockets(bool tcp, int port) {
    // Lines of /proc/net/{tcp,udp}[6]: "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout
    // inode ...", the address in hex in network byte order as the kernel stores it, the port in hex; state
    // 0A is a TCP listener.
    std::vector<TableSocket> out;
    for (bool v6 : {false, true}) {
        std::ifstream table(std::string("/proc/net/") + (tcp ? "tcp" : "udp") + (v6 ? "6" : ""));
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            TableSocket socket;
            if (!(fields >> slot >> local >> remote >> state)) continue;
            std::size_t const colon = local.find(':');
            if (colon == std::string::npos) continue;
            if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
            if (tcp && state != "0A") continue;
            if (!(fields >> queues >> timer >> retransmits >> uid >> timeout >> socket.inode)) socket.inode = 0;
            socket.v6 = v6;
            std::string const hex = local.substr(0, colon);
            if (v6) {
                if (hex.find_first_not_of('0') == std::string::npos) socket.address = "::";
            } else {
                std::uint32_t const raw = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
                in_addr address{};
                address.s_addr = raw;  // already in network order in memory
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &address, text, sizeof text);
                socket.address = text;
            }
            out.push_back(socket);
        }
    }
    return out;
}

// Whether the process holds one of the socket inodes among its open descriptors ("socket:[<inode>]").
bool holdsSocket(int pid, std::set<unsigned long> const& inodes) {
    std::string const dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(dir.c_str());
    if (fds == nullptr) return false;
    bool found = false;
    while (dirent const* entry = ::readdir(fds)) {
        char target[64] = {};
        std::string const link = dir + "/" + entry->d_name;
        ssize_t const n = ::readlink(link.c_str(), target, sizeof target - 1);
        unsigned long inode = 0;
        if (n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode) != 0) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

}  // namespace

std::string listeningAddress(bool tcp, int port) {
    for (TableSocket const& socket : tableSockets(tcp, port)) {
        if (!socket.v6 || !socket.address.empty()) return socket.address;
    }
    return std::string();
}

std::vector<int> tcpListenerOwners(int port, std::vector<int> const& among) {
    std::set<unsigned long> inodes;
    for (TableSocket const& socket : tableSockets(true, port)) {
        if (socket.inode != 0) inodes.insert(socket.inode);
    }
    std::vector<int> owners;
    if (inodes.empty()) return owners;
    std::vector<int> pids = among;
    if (pids.empty()) {
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) return owners;
        while (dirent const* entry = ::readdir(proc)) {
            char* end = nullptr;
            long const pid = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<int>(pid));
        }
        ::closedir(proc);
    }
    for (int pid : pids) {
        if (holdsSocket(pid, inodes)) owners.push_back(pid);
    }
    return owners;
}

}  // namespace testkit
