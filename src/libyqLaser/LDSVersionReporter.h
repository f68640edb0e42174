#pragma once
// LDSVersionReporter: publishes the firmware versions of the LDS lidars in the robot's data pool. The
// lidars announce themselves with heartbeat datagrams on UDP port 6789 (the start mark "LiDA", the
// version at 52, the lidar's IPv4 address at 60); the reporter knows the lidars to expect from the
// "Laser" configuration group (protocol containing "LDS", with name, location and a port other than
// "None"), listens until every one of them has been heard, and every 30 s writes
// "lds_version_<location>" = protocol + "-" + major + "-" + minor for each lidar heard.
//
// One reporter per process (instance()), started by the first LDS driver's InitLaser() through
// Initialize(); tests make their own with a free port and short pauses.
//
// States: not initialised -> Initialize() (once; concurrent callers wait for the first) -> receive and
// report threads running -> UnInitialize() (also from the destructor): both threads stopped. The
// receive thread waits at most kWaitMs for a datagram before it looks at its stop flag again, and the
// report thread's pauses end at once on UnInitialize(), so UnInitialize() returns within about a second.
//
// Threading: Initialize()/UnInitialize() from any thread; m_locationVersion guarded by m_mutex; the
// lidar list is filled before the threads start and only read afterwards.

#include <QMap>
#include <QString>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class VosVariant;

namespace laser {

class LDSVersionReporter {
public:
    static constexpr int kDefaultPort = 6789;
    static constexpr int kMinHeartbeat = 112;
    static constexpr int kWaitMs = 200;

    struct Options {
        int port = kDefaultPort;  // heartbeat port (0: a free one, see boundPort())
        int firstPauseMs = 1000;  // before the first report pass
        int periodMs = 30000;     // between report passes
    };

    struct Buffer {
        char const* data = nullptr;
        int len = 0;
    };

    // The process-wide reporter (created on first use, thread-safe).
    static LDSVersionReporter& instance();
    // Stops the process-wide reporter's threads if it was ever created (the lidar module's
    // uninitialize, so that no thread of it calls the bus while the host shuts down).
    static void stopInstance();

    LDSVersionReporter();
    explicit LDSVersionReporter(Options options);
    ~LDSVersionReporter();
    LDSVersionReporter(LDSVersionReporter const&) = delete;
    LDSVersionReporter& operator=(LDSVersionReporter const&) = delete;

    // Reads the lidar list (configuration code "LDSVersionReporter") and starts both threads; effective
    // once, safe from several threads at once.
    void Initialize();
    // Stops the receive thread, then the report thread (each only if started); a later Initialize()
    // starts them again.
    void UnInitialize();

    // The parser of the code "LDSVersionReporter": fills the lidar list from the "Laser" group; always
    // true, `result` untouched.
    bool ParseLDSConfig(QString const& code, QMap<QString, QVariant> const& config, VosVariant& result);
    // Records the first version heard from a registered lidar address.
    void AddVersion(std::string const& version, std::string const& ip);

    // The last position of "LiDA" that leaves at least 112 bytes to the end; {nullptr, 0} when none.
    static Buffer FindStartBuffer(char const* data, int len);
    // "a.b.c.d" from offset 60; empty for fewer than 112 bytes.
    static std::string ParseIpFromBuffer(Buffer buffer);
    // "major-minor" from offset 52 (bits 31..20 and 19..0); empty for fewer than 112 bytes.
    static std::string ParseVersionFromBuffer(Buffer buffer);

    // For tests.
    bool receiving() const { return m_recvRunning.load(); }
    int boundPort() const { return m_boundPort.load(); }
    std::map<std::string, std::string> ipLocation() const { return m_ipLocation; }
    std::map<std::string, std::string> versions() const;

private:
    void RecvFunc();
    void ReportVersionFunc();
    // Pauses up to ms; false when UnInitialize() ended the pause.
    bool pause(int ms);
    void Log(int level, std::string const& text) const;

    Options m_options;
    std::mutex m_initMutex;  // serialises Initialize and UnInitialize
    bool m_initialized = false;
    std::thread m_recvThread;
    std::thread m_reportThread;
    std::map<std::string, std::string> m_ipLocation;
    std::map<std::string, std::string> m_locationVersion;  // guarded by m_mutex
    std::map<std::string, std::string> m_locationProtocol;
    mutable std::mutex m_mutex;
    std::atomic<bool> m_recvRunning{true};
    std::atomic<bool> m_reportRunning{true};
    std::atomic<int> m_boundPort{0};
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseChanged;  // woken by UnInitialize
};

}  // namespace laser
