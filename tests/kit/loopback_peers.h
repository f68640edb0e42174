#pragma once
// Plain POSIX peers on 127.0.0.1 for transport tests: they send scripted bytes (frames, splits,
// several messages per write, junk) and record what they get. Nothing here shares the robot's code, so
// what they see is what went over the wire. Every wait has a bound; nothing is sent to any other
// address.
//
// Threading: each peer is used from the test thread; TcpPeerServer accepts and reads on a thread of its
// own, and its accessors copy under a mutex.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

// A port on 127.0.0.1 that was free a moment ago (bound to port 0 and released).
std::uint16_t freeTcpPort();
std::uint16_t freeUdpPort();

// Cuts sticky frames (FF FE FD FC payload EF EE ED EC) out of bytes; what follows the last complete
// frame stays in rest. Written from the frame layout, independently of the robot's parser.
std::vector<std::string> cutStickyFrames(std::string const& bytes, std::string* rest = nullptr);
std::string stickyFrame(std::string const& payload);

// A connected TCP client to 127.0.0.1:port.
class TcpPeerClient {
public:
    TcpPeerClient() = default;
    ~TcpPeerClient();
    TcpPeerClient(TcpPeerClient const&) = delete;
    TcpPeerClient& operator=(TcpPeerClient const&) = delete;

    // Connects, retrying for up to timeoutMs while the port refuses; true when connected.
    bool connectTo(std::uint16_t port, int timeoutMs = 10000);
    bool send(std::string const& bytes);
    // Reads until at least count bytes arrived in total or timeoutMs passed; everything read so far.
    std::string readAtLeast(std::size_t count, int timeoutMs = 10000);
    // Reads until frames() holds count frames or timeoutMs passed.
    std::vector<std::string> readFrames(std::size_t count, int timeoutMs = 10000);
    // True when the peer closed the connection within timeoutMs.
    bool waitClosed(int timeoutMs = 10000);
    void close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string received_;
};

// A TCP server on 127.0.0.1 (port 0: a free one) that accepts connections one after the other, records
// the bytes of every connection and can send to the latest one.
class TcpPeerServer {
public:
    explicit TcpPeerServer(std::uint16_t port = 0);
    ~TcpPeerServer();
    TcpPeerServer(TcpPeerServer const&) = delete;
    TcpPeerServer& operator=(TcpPeerServer const&) = delete;

    bool listening() const { return listen_fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_.load(); }
    bool waitAccepted(int count, int timeoutMs = 10000) const;
    // Bytes received on all connections, in order.
    std::string received() const;
    // Sends to the latest accepted connection; false when there is none.
    bool send(std::string const& bytes);
    // Closes the latest connection.
    void dropClient();

private:
    void run();

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    int client_fd_ = -1;  // guarded by mutex_
    std::string received_;
    std::thread thread_;
};

// A UDP socket bound to 127.0.0.1 (port 0: a free one).
class UdpPeer {
public:
    explicit UdpPeer(std::uint16_t port = 0);
    ~UdpPeer();
    UdpPeer(UdpPeer const&) = delete;
    UdpPeer& operator=(UdpPeer const&) = delete;

    std::uint16_t port() const { return port_; }
    bool sendTo(std::uint16_t port, std::string const& bytes);
    // The next datagram within timeoutMs, with its sender port; false when none came.
    bool receive(std::string& bytes, int timeoutMs = 5000, std::uint16_t* from = nullptr);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace testkit
