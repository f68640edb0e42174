#pragma once
// The dispatch benchmarks' loopback side: a datagram peer on 127.0.0.1, the dispatch node's settings that
// take it for the dispatch server, and a drain of the node's task ring standing for the controller's
// worker. Shared by yqConvoyLinkBench and yqConvoyControllerBench.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "yqConvoy/CommNode/Velkan/RUVCommNode.h"

namespace convoybench {

// A blocking datagram socket bound to a free port of 127.0.0.1 that sends to a target port there.
class LoopbackPeer {
public:
    explicit LoopbackPeer(std::uint16_t to = 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        setTarget(to);
    }
    ~LoopbackPeer() { ::close(fd_); }
    LoopbackPeer(LoopbackPeer const&) = delete;
    LoopbackPeer& operator=(LoopbackPeer const&) = delete;

    // The bound port of the peer itself.
    std::uint16_t port() const {
        sockaddr_in local{};
        socklen_t size = sizeof(local);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
        return ntohs(local.sin_port);
    }
    void setTarget(std::uint16_t to) {
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(to);
    }
    bool send(std::vector<std::uint8_t> const& bytes) const {
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr const*>(&to_), sizeof(to_)) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Waits for a datagram whose type (bytes 6, 7) is `type`; others are skipped. False after a second
    // without one.
    bool awaitType(std::uint16_t type) const {
        timeval limit{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        std::array<std::uint8_t, 2100> in{};
        for (;;) {
            ssize_t const got = ::recv(fd_, in.data(), in.size(), 0);
            if (got < 0) return false;
            if (got >= 8 && ((in[6] << 8) | in[7]) == type) return true;
        }
    }

private:
    int fd_ = -1;
    sockaddr_in to_{};
};

// The node's settings with the dispatch server at 127.0.0.1:serverPort, the node on a free port.
inline convoy::RUVCommNode::Settings loopbackNodeSettings(std::uint16_t serverPort) {
    convoy::RUVCommNode::Settings settings;
    settings.link.proto = "Third";
    settings.link.serverIp = "127.0.0.1";
    settings.link.serverPort = serverPort;
    settings.link.robotIp = "127.0.0.1";
    settings.link.robotPort = 0;
    settings.link.allowedServers = {"127.0.0.1"};
    settings.devNumber = 1;
    return settings;
}

// A thread that takes the node's task records out of its ring, as the controller's worker does, and
// counts them; joined on destruction.
class RingDrain {
public:
    explicit RingDrain(convoy::RUVCommNode& node)
        : thread_([this, &node] {
              std::vector<RUV::RcsTaskInfo> tasks;
              while (!stop_.load()) {
                  tasks.clear();
                  if (node.takeTasks(tasks, 100)) records_.fetch_add(static_cast<long>(tasks.size()));
              }
          }) {}
    ~RingDrain() {
        stop_ = true;
        thread_.join();
    }
    long records() const { return records_.load(); }
    // Spins until more than `before` records were taken.
    void awaitMoreThan(long before) const {
        while (records_.load() == before) {
        }
    }

private:
    std::atomic<long> records_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace convoybench
