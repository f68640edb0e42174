/*
 * Receives lidar datagrams on a UDP socket and hands those that pass the length checks to one
 * registered callback. Init binds the socket and starts a receive thread; uninit stops that thread
 * and frees the port. Both work on a single process-wide state, so one session runs at a time. The
 * port and the forced failures must be set before the init they are to affect, while the callback
 * can be set or replaced before or during a session.
 */
#include "livox_sdk/livox_lidar_sdk.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Layer {
    std::mutex mutex;  // guards the members below except `running`
    std::thread thread;
    int fd = -1;
    int nextPort = 0;
    int failInits = 0;
    std::atomic<int> boundPort{0};
    std::atomic<bool> running{false};
    std::mutex callbackMutex;  // guards callback and client
    LivoxLidarPointCloudCallBack callback = nullptr;
    void* client = nullptr;
};

Layer& layer() {
    static Layer l;
    return l;
}

constexpr std::size_t kPrefix = 5;  // handle and device type
constexpr std::size_t kHeader = 3;  // dot_num and data_type

void receiveLoop(int fd) {
    Layer& l = layer();
    std::vector<std::uint8_t> buffer(65536 + 16);
    while (l.running.load()) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms timeout bounds how long an idle loop takes to notice that `running` was
        // cleared.
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t const n = ::recv(fd, buffer.data(), 65536, 0);
        // The signed cast keeps a recv error of -1 below the limit; compared as unsigned it would
        // pass as a huge length.
        if (n < static_cast<ssize_t>(kPrefix + kHeader)) continue;
        std::uint32_t handle = 0;
        std::memcpy(&handle, buffer.data(), 4);
        std::uint8_t const deviceType = buffer[4];
        auto* packet = reinterpret_cast<LivoxLidarEthernetPacket*>(buffer.data() + kPrefix);
        std::size_t const record = packet->data_type == 1 ? sizeof(LivoxLidarCartesianHighRawPoint) : 0;
        // dot_num is the sender's claim: with data_type 1 and 10 points, 8 bytes plus ten records
        // must have arrived. Other types have record 0 and are delivered on the header check
        // alone.
        if (static_cast<std::size_t>(n) < kPrefix + kHeader + record * packet->dot_num) continue;
        // Held during the call, so the callback must not set a callback itself, nor uninit, which
        // joins this thread.
        std::lock_guard<std::mutex> lock(l.callbackMutex);
        if (l.callback != nullptr) l.callback(handle, deviceType, packet, l.client);
    }
}

}  // namespace

void GetLivoxLidarSdkVer(LivoxLidarSdkVer* version) {
    if (version == nullptr) return;
    version->major = 1;
    version->minor = 2;
    version->patch = 5;
}

bool LivoxLidarSdkInit(char const* /*path*/, char const* host_ip, void const* /*log_cfg_info*/) {
    Layer& l = layer();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (l.running.load()) return false;
    // With a count of 2 the next two inits fail and the third goes on.
    if (l.failInits > 0) {
        --l.failInits;
        return false;
    }
    int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    int port = l.nextPort;
    if (port == 0) {
        // A process that cannot reach the controls (a host loading the lidar module) names the port here.
        char const* text = std::getenv("LIVOX_SIM_DEVICE_PORT");
        if (text != nullptr) {
            char* end = nullptr;
            long const value = std::strtol(text, &end, 10);
            if (end != text && *end == '\0' && value > 0 && value <= 65535) port = static_cast<int>(value);
        }
    }
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (host_ip == nullptr || ::inet_pton(AF_INET, host_ip, &addr.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    // Port 0 lets the kernel choose, so the real port is read back here.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    l.fd = fd;
    l.boundPort.store(ntohs(addr.sin_port));
    // Set before the thread starts, since the loop would otherwise exit at its first test.
    l.running.store(true);
    l.thread = std::thread(receiveLoop, fd);
    return true;
}

void SetLivoxLidarPointCloudCallBack(LivoxLidarPointCloudCallBack cb, void* client_data) {
    Layer& l = layer();
    std::lock_guard<std::mutex> lock(l.callbackMutex);
    l.callback = cb;
    l.client = client_data;
}

void LivoxLidarSdkUninit() {
    Layer& l = layer();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (!l.running.load()) return;
    l.running.store(false);
    // Joined before the close so the loop never polls a closed descriptor.
    if (l.thread.joinable()) l.thread.join();
    ::close(l.fd);
    l.fd = -1;
    l.boundPort.store(0);
}

void SetLivoxSimulatedDevicePort(int port) {
    Layer& l = layer();
    std::lock_guard<std::mutex> lock(l.mutex);
    // Kept for all later inits; 0 returns to the environment variable or a kernel-chosen port.
    l.nextPort = port;
}

int GetLivoxSimulatedDevicePort() { return layer().boundPort.load(); }

void FailNextLivoxInits(int count) {
    Layer& l = layer();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.failInits = count;
}
