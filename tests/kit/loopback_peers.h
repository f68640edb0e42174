#pragma once
// Loopback peers for device tests: a UDP peer and a TCP server on 127.0.0.1 that write scripted bytes
// (whole frames, frames split at chosen offsets, several frames in one write, corrupted bytes). They
// never send anywhere but 127.0.0.1. Plain POSIX sockets, no event loop: usable from any test thread.
//
// UdpPeer: bound to 127.0.0.1 on a free port (or a given one); sends datagrams to a loopback port and
// can receive what a driver sends back (commands), with the sender's port.
// TcpPeerClient: a client of a server under test, with sticky-frame helpers.
// TcpPeer: listens on 127.0.0.1 (a free port, or a given one so that a restarted server comes back on
// the same port); a background thread accepts clients one at a time; write* go to the newest client.
//
// Threading: each peer's calls come from one test thread; the TCP accept thread only hands over the
// accepted descriptor under the peer's mutex.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

using Bytes = std::vector<std::uint8_t>;

class UdpPeer {
public:
    // Binds 127.0.0.1:port (0: a free port).
    explicit UdpPeer(int port = 0);
    ~UdpPeer();
    UdpPeer(UdpPeer const&) = delete;
    UdpPeer& operator=(UdpPeer const&) = delete;

    int port() const { return port_; }
    // Sends one datagram to 127.0.0.1:toPort; true when the whole datagram was sent.
    bool sendTo(int toPort, Bytes const& datagram) const;
    bool sendTo(int toPort, std::string const& datagram) const;
    // Waits up to timeoutMs for one datagram; true with its bytes and the sender's port.
    bool receive(Bytes& out, int& fromPort, int timeoutMs) const;

private:
    int fd_ = -1;
    int port_ = 0;
};

// Sends one datagram to 127.0.0.1:toPort from the address 127.0.0.2 (a stranger to a driver that
// takes only its lidar's address 127.0.0.1); true when it was sent.
bool sendFromSecondLoopback(int toPort, Bytes const& datagram);
// The same from another address of the loopback net 127.0.0.0/8 (host byte order, for example
// 0x7F000102 for 127.0.1.2): many strangers that never leave the machine.
bool sendFromLoopbackAddress(std::uint32_t source, int toPort, Bytes const& datagram);

// The local address a socket of this machine listens on at `port` (a TCP listener, or a bound UDP
// socket), read from the kernel's socket tables: "127.0.0.2", "0.0.0.0" or "::" for every address,
// "" when none is there.
std::string listeningAddress(bool tcp, int port);
// The processes that hold a TCP listener of this machine at `port` (any address), found by the listening
// socket among their open descriptors (/proc/<pid>/fd); only those of `among` are looked at when it is not
// empty (a quick check of one's own child). Empty when nothing listens there. A process whose descriptors
// this user may not read is not seen.
std::vector<int> tcpListenerOwners(int port, std::vector<int> const& among = {});

class TcpPeer {
public:
    // Listens on 127.0.0.1:port (0: a free port).
    explicit TcpPeer(int port = 0);
    ~TcpPeer();
    TcpPeer(TcpPeer const&) = delete;
    TcpPeer& operator=(TcpPeer const&) = delete;

    int port() const { return port_; }
    // True once a client is connected (the newest one).
    bool connected() const;
    // Waits up to timeoutMs for a client; true when one is connected.
    bool waitClient(int timeoutMs) const;
    // Number of clients accepted so far.
    int accepted() const { return accepted_.load(); }
    // Writes the bytes to the client; false without a client or on a failed write.
    bool write(Bytes const& bytes);
    // Writes the bytes in pieces cut at the given offsets (ascending), pausing pauseMs between pieces.
    bool writeSplit(Bytes const& bytes, std::vector<std::size_t> const& cuts, int pauseMs = 5);
    // Reads what the client sent within timeoutMs (at most max bytes); empty when nothing came.
    Bytes read(int timeoutMs, std::size_t max = 65536);
    // Closes the client connection (the server keeps listening).
    void dropClient();

private:
    void acceptLoop();

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> running_{true};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    int client_fd_ = -1;  // guarded by mutex_
    std::thread accept_thread_;
};

// A TCP client of 127.0.0.1 for tests of servers: connects, writes scripted bytes and collects what the
// server sends back.
class TcpPeerClient {
public:
    TcpPeerClient() = default;
    ~TcpPeerClient();
    TcpPeerClient(TcpPeerClient const&) = delete;
    TcpPeerClient& operator=(TcpPeerClient const&) = delete;

    // Connects, retrying for up to timeoutMs while the port refuses; true when connected.
    bool connectTo(int port, int timeoutMs = 10000);
    // The same from another loopback source address (host byte order, 127.0.0.0/8), a stranger.
    bool connectFrom(std::uint32_t source, int port, int timeoutMs = 10000);
    bool send(std::string const& bytes);
    // Reads until the received bytes hold count sticky frames or timeoutMs passed; the frames so far.
    std::vector<std::string> readFrames(std::size_t count, int timeoutMs = 10000);
    // True when the server closed the connection within timeoutMs.
    bool waitClosed(int timeoutMs = 10000);
    void close();

private:
    bool readSome(int timeoutMs);  // false when the connection ended

    int fd_ = -1;
    std::string received_;
};

// A port of 127.0.0.1 below the kernel's ephemeral range that was free a moment ago (bound and
// released) and is reserved against every other test process of the machine that takes its ports here,
// until this process ends; successive calls in one process give different ports.
int freeTcpPort();
int freeUdpPort();
// A UDP port p such that p and p + 1 are both free and reserved, for a device that takes two ports.
int freeUdpPortPair();

// The sticky frame of the robot's TCP links, written from its layout (FF FE FD FC, payload, EF EE ED EC)
// independently of the robot's own parser, and the payloads of the complete frames in bytes.
std::string stickyFrame(std::string const& payload);
std::vector<std::string> cutStickyFrames(std::string const& bytes);

// Bytes helpers for frame scripts.
Bytes concat(std::vector<Bytes> const& parts);
// A copy with byte `index` XOR-ed with `mask`.
Bytes corrupted(Bytes bytes, std::size_t index, std::uint8_t mask = 0xFF);

}  // namespace testkit
