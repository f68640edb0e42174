/*
 * Listens for lidar heartbeats on a UDP socket and periodically writes the versions found in them
 * to the data pool. Initialize() has the configuration reader call back into ParseLDSConfig(),
 * which fills the address and protocol maps, and only then starts the two threads. The receive
 * thread cuts address and version out of a datagram and stores the version by location; the report
 * thread copies that map and sends it over the module bus. Both threads run until their atomic
 * flag is cleared, and UnInitialize() clears the flags and joins them.
 */
#include "libyqLaser/LDSVersionReporter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/log_level.h"
#include "yqFramework/ModuleImpl.h"

namespace laser {
namespace {

// Reads through unsigned char because a plain char may be signed, and a byte such as 0xF0 would
// then spread ones over the upper bits.
std::uint32_t le32(char const* p) {
    auto const* u = reinterpret_cast<unsigned char const*>(p);
    return static_cast<std::uint32_t>(u[0]) | static_cast<std::uint32_t>(u[1]) << 8 |
           static_cast<std::uint32_t>(u[2]) << 16 | static_cast<std::uint32_t>(u[3]) << 24;
}

// Returns the fallback when the key is absent or its value cannot become a string; a key that is
// present but empty yields the empty string, not the fallback.
std::string textOf(QMap<QString, QVariant> const& section, char const* key, std::string const& missing) {
    auto const it = section.constFind(QString::fromLatin1(key));
    if (it == section.constEnd() || !it.value().canConvert<QString>()) return missing;
    return it.value().toString().toStdString();
}

// The configuration reader keeps the first parser registered under a code for the life of the process:
// the one parser hands the lidar list to the reporter being initialised.
std::mutex g_parsingMutex;
LDSVersionReporter* g_parsing = nullptr;  // guarded by g_parsingMutex

// With no reporter being initialised it reports success and leaves the output alone.
bool parseForCurrent(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out) {
    std::lock_guard<std::mutex> lock(g_parsingMutex);
    return g_parsing == nullptr || g_parsing->ParseLDSConfig(code, groups, out);
}

}  // namespace

// Lets stopInstance() tell whether a reporter exists, since calling instance() to find out would
// create one.
std::atomic<bool> g_instanceMade{false};

LDSVersionReporter& LDSVersionReporter::instance() {
    static LDSVersionReporter reporter;
    g_instanceMade.store(true);
    return reporter;
}

void LDSVersionReporter::stopInstance() {
    if (g_instanceMade.load()) instance().UnInitialize();
}

LDSVersionReporter::LDSVersionReporter() : LDSVersionReporter(Options()) {}

LDSVersionReporter::LDSVersionReporter(Options options) : m_options(options) {}

// Destroying a std::thread that is still joinable terminates the process, so both threads are
// joined first.
LDSVersionReporter::~LDSVersionReporter() { UnInitialize(); }

void LDSVersionReporter::Log(int level, std::string const& text) const {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("laser"),
                                       static_cast<common::LogLevel>(level), "LDSVersionReporter. " + text);
}

void LDSVersionReporter::Initialize() {
    Log(common::info, "Device reporter init");
    std::lock_guard<std::mutex> lock(m_initMutex);
    if (m_initialized) return;
    auto& reader = common::ConfigReader::instance();
    reader.registerParser(QStringLiteral("LDSVersionReporter"), &parseForCurrent);
    {
        // The lock is released again before the reader is called, because parseForCurrent() takes
        // the same non-recursive mutex and would deadlock on this thread.
        std::lock_guard<std::mutex> parsing(g_parsingMutex);
        g_parsing = this;
    }
    // The wanted result is the side effect of parsing, the filled maps; the parser never writes
    // this value.
    int unused = 0;
    reader.getConfigByCode(QStringLiteral("LDSVersionReporter"), unused);
    {
        std::lock_guard<std::mutex> parsing(g_parsingMutex);
        g_parsing = nullptr;
    }
    // The reader keeps a parsed code's record: another reporter in the process (tests) parses anew.
    reader.removeConfigByCode(QStringLiteral("LDSVersionReporter"));
    Log(common::info, "Lasers location and ip: ");
    for (auto const& e : m_ipLocation) Log(common::info, "ip=" + e.first + ", location=" + e.second);
    // Set before the threads start, because their loops test the flags first and an earlier
    // UnInitialize() has left them false.
    m_recvRunning.store(true);
    m_reportRunning.store(true);
    m_recvThread = std::thread([this] { RecvFunc(); });
    m_reportThread = std::thread([this] { ReportVersionFunc(); });
    m_initialized = true;
}

void LDSVersionReporter::UnInitialize() {
    std::lock_guard<std::mutex> lock(m_initMutex);
    m_recvRunning.store(false);
    if (m_recvThread.joinable()) m_recvThread.join();
    {
        // The flag changes under the pause mutex so that the report thread cannot test it, miss
        // the notification and then sleep through a whole period.
        std::lock_guard<std::mutex> pauseLock(m_pauseMutex);
        m_reportRunning.store(false);
    }
    m_pauseChanged.notify_all();
    if (m_reportThread.joinable()) m_reportThread.join();
    m_initialized = false;
}

bool LDSVersionReporter::ParseLDSConfig(QString const& code, QMap<QString, QVariant> const& config,
                                        VosVariant& result) {
    (void)code;
    (void)result;
    QMap<QString, QVariant> const sections = common::getConfigs(QStringLiteral("Laser"), config);
    for (auto it = sections.constBegin(); it != sections.constEnd(); ++it) {
        QMap<QString, QVariant> const s = it.value().toMap();
        std::string const name = textOf(s, "name", "");
        std::string const location = textOf(s, "location", "");
        std::string const protocol = textOf(s, "protocol", "");
        // A section without a port is treated like one whose port reads "None" and is skipped
        // below.
        std::string const port = textOf(s, "port", "None");
        if (port == "None") continue;
        if (name.empty() || location.empty() || protocol.find("LDS") == std::string::npos) continue;
        // The name is the lookup key for the address read from a heartbeat, so it must hold the
        // lidar's dotted IPv4 address. A later section with the same name replaces the earlier
        // location.
        m_ipLocation[name] = location;
        m_locationProtocol[location] = protocol;
    }
    return true;
}

void LDSVersionReporter::AddVersion(std::string const& version, std::string const& ip) {
    auto const it = m_ipLocation.find(ip);
    if (it == m_ipLocation.end()) {
        Log(common::warn, "Not a registered LDS laser, not report");
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // emplace() leaves an existing entry alone, so repeated heartbeats do not change the stored
    // version.
    m_locationVersion.emplace(it->second, version);
    // With three registered addresses at three different locations, the third version stored ends
    // the receive loop; the report thread carries on.
    if (m_locationVersion.size() == m_ipLocation.size()) m_recvRunning.store(false);
}

std::map<std::string, std::string> LDSVersionReporter::versions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_locationVersion;
}

LDSVersionReporter::Buffer LDSVersionReporter::FindStartBuffer(char const* data, int len) {
    Buffer found;
    // The bound keeps a full heartbeat behind the mark. In 120 bytes the offsets 0 to 8 are tried,
    // and marks at both 0 and 8 give offset 8 with length 112.
    for (int i = 0; i + kMinHeartbeat <= len; ++i) {
        if (std::memcmp(data + i, "LiDA", 4) == 0) found = Buffer{data + i, len - i};
    }
    return found;
}

std::string LDSVersionReporter::ParseIpFromBuffer(Buffer buffer) {
    if (buffer.data == nullptr || buffer.len < kMinHeartbeat) return {};
    auto const* u = reinterpret_cast<unsigned char const*>(buffer.data + 60);
    return std::to_string(u[0]) + "." + std::to_string(u[1]) + "." + std::to_string(u[2]) + "." +
           std::to_string(u[3]);
}

std::string LDSVersionReporter::ParseVersionFromBuffer(Buffer buffer) {
    if (buffer.data == nullptr || buffer.len < kMinHeartbeat) return {};
    // For example 0x00300005 gives 3 from the upper 12 bits and 5 from the lower 20, hence "3-5".
    std::uint32_t const v = le32(buffer.data + 52);
    return std::to_string(v >> 20) + "-" + std::to_string(v & 0xFFFFF);
}

void LDSVersionReporter::RecvFunc() {
    Log(common::info, "Start to receive heartbeat package");
    int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Log(common::error, "Failed to create socket");
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(m_options.port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        Log(common::error, "Failed to bind socket");
        ::close(fd);
        return;
    }
    socklen_t addrLen = sizeof(addr);
    // With port 0 the system picks a free port, so the real number has to be read back from the
    // socket.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addrLen) == 0) m_boundPort.store(ntohs(addr.sin_port));
    Log(common::info, "$$$Listening on port " + std::to_string(m_boundPort.load()) + " for UDP packets...");
    // Limits the waiting message to one per wake-up; otherwise it would be logged again after each
    // idle wait.
    bool announced = false;
    while (m_recvRunning.load()) {
        if (!announced) {
            Log(common::info, "Start to Select");
            announced = true;
        }
        // A bounded wait, so that a stop request is seen without further datagrams.
        pollfd p{fd, POLLIN, 0};
        int const ready = ::poll(&p, 1, kWaitMs);
        if (ready == 0) continue;
        Log(common::info, "Recv one package");
        announced = false;
        if (ready < 0) {
            if (errno == EINTR) continue;
            Log(common::error, "Select error");
            break;
        }
        char data[1024];
        ssize_t const n = ::recv(fd, data, sizeof(data), 0);
        // Also catches the -1 of a failed recv(), so n is at least a full heartbeat from here on.
        if (n < kMinHeartbeat) {
            Log(common::error, "Failed to receive heartbeat data");
            continue;
        }
        Log(common::info, "n=" + std::to_string(n));
        Buffer const start = FindStartBuffer(data, static_cast<int>(n));
        if (start.data == nullptr) {
            Log(common::error, "Can not find start from package");
            continue;
        }
        std::string const ip = ParseIpFromBuffer(start);
        if (ip.empty()) {
            Log(common::error, "Ip addr is empty");
            continue;
        }
        Log(common::info, "Recv heartbeat package from " + ip);
        std::string const version = ParseVersionFromBuffer(start);
        if (version.empty()) {
            Log(common::error, "Version is empty");
            continue;
        }
        Log(common::info, "Recv heartbeat package, version " + version);
        // Heartbeats of unregistered lidars are dropped here, so they do not raise the warning in
        // AddVersion().
        if (m_ipLocation.count(ip) != 0) AddVersion(version, ip);
    }
    ::close(fd);
    m_boundPort.store(0);
}

bool LDSVersionReporter::pause(int ms) {
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    // wait_for() returns the value of the predicate, true once a stop was requested, hence the
    // negation. Testing the predicate also hides spurious wake-ups.
    return !m_pauseChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_reportRunning.load(); });
}

void LDSVersionReporter::ReportVersionFunc() {
    Log(common::debug, "Start to report version");
    // The result can be ignored because the loop condition tests the same flag straight
    // afterwards.
    pause(m_options.firstPauseMs);
    while (m_reportRunning.load()) {
        std::map<std::string, std::string> copy;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Copied so that the bus calls below run without the lock and cannot hold up the
            // receive thread in AddVersion().
            copy = m_locationVersion;
        }
        Log(common::info, "location_version map size=" + std::to_string(copy.size()));
        for (auto const& e : copy) {
            auto const protocol = m_locationProtocol.find(e.first);
            std::string key = "lds_version_" + e.first;
            // Protocol "LDS" and version "3-5" at location 2 give "lds_version_2" = "LDS-3-5".
            std::string value = (protocol != m_locationProtocol.end() ? protocol->second : std::string()) + "-" + e.second;
            framework::ModuleImpl::call(YQ_SENDER, std::string("set::data_pool"), key, value);
        }
        if (!pause(m_options.periodMs)) break;
    }
}

}  // namespace laser
