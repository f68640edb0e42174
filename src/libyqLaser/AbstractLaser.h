#pragma once
// AbstractLaser: the base class of every lidar driver.
//
// It holds the lidar's configuration record, the state the lidar module shares with the driver (lift
// height, robot pose, the scan-dump switch), the 3-D mounting transform, the watchdog entry and the
// start-up delay, and it offers the reporting operations through which a driver hands its finished
// scans to the rest of the system. A driver implements the four pure operations.
//
// Life cycle (driven by the lidar worker, QLaserThread, on its own thread):
//   constructed by the registry's creator -> [SetSources] -> SetLaserParam (once; starts the start-up
//   delay thread) -> InitLaser() -> AddToWatcher() (once; starts the watchdog thread) ->
//   ReadLaserData() every 10 ms and CheckLaserStatus() every 100 ms -> CancelStartup() -> destroyed.
//   The worker never calls CloseLaser(); a driver calls it itself (before a reconnect, in its
//   destructor).
//
// Start-up delay: a lidar is not trusted before the system has been up `m_delayRange` seconds. The two
// start-up threads wait out the rest of that time; `m_ready` is set (and `m_timeLastLaser` started)
// when it has passed, and only then is the watchdog entry added. The waits end early, for good, when
// CancelStartup() is called, so destroying a driver never waits for the delay.
//
// Threading:
//   - worker thread: the four virtual operations and the reporting (or a vendor callback thread for
//     drivers that report from there). Bus receivers of "laser", "pcloud", ... run synchronously on it.
//   - start-up threads: write `m_ready` (atomic) and start `m_timeLastLaser` (atomic), call the bus
//     ("add_to_watcher", "log").
//   - other modules' threads (through the lidar module's bus handlers): SetLiftHeight, SetRobotState,
//     SetSaveScan. The lift height is guarded by m_liftMutex, the robot state by m_stateMutex; readers
//     take the same mutex, copy the values and hold no other lock meanwhile. No bus call is made under
//     either mutex.
//   - Every log line goes to the "Logger" module under the category "laser" and begins with
//     "Location: <laserLocation>. ".

#include <QObject>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "algo/foundation/laser_data.h"
#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/LaserSources.h"
#include "yqCommon/config/tagRobotLasersParams.h"
#include "yqCommon/log_level.h"

namespace pcl {
struct PointXYZ;
template <typename PointT>
class PointCloud;
}  // namespace pcl

class AbstractLaser : public QObject {
    Q_OBJECT

public:
    using Cloud = pcl::PointCloud<pcl::PointXYZ>;
    using CloudPtr = std::shared_ptr<Cloud>;
    // Column-major 4x4 rigid transform (lidar frame -> robot frame).
    using Matrix4 = std::array<double, 16>;

    AbstractLaser();
    // Cancels and joins the start-up threads (never waits out the delay), then releases the rest.
    ~AbstractLaser() override;
    AbstractLaser(AbstractLaser const&) = delete;
    AbstractLaser& operator=(AbstractLaser const&) = delete;

    // Read what the lidar has sent and report finished scans; every 10 ms on the worker thread.
    virtual void ReadLaserData() = 0;
    // Watch the connection and the flow of scans, reconnect, report exceptions; every 100 ms.
    virtual void CheckLaserStatus() = 0;
    // Open the connection and start the lidar; once, right after SetLaserParam. Must not wait long:
    // waits belong in CheckLaserStatus, so that stopping the worker stays prompt.
    virtual void InitLaser() = 0;
    // Close the connection; called by the driver itself, never by the worker.
    virtual void CloseLaser() = 0;

    // Replaces the time sources; call before SetLaserParam (tests).
    void SetSources(laser::LaserSources sources);

    // Configures the driver once: names, watchdog name "laser<location>", the record, the 3-D mounting
    // transform of a lidar with a negative location, the record's log; then starts the start-up delay
    // thread. A second call does nothing.
    void SetLaserParam(laser::tagRobotLasersParams const& params);
    // Starts the thread that adds the watchdog entry ("add_to_watcher"(m_watchName, watch_time)) once
    // the start-up delay has passed. A second call does nothing.
    void AddToWatcher();
    // "feed_dog"(m_watchName).
    void FeedDog();
    // Starts m_timeLastLaser.
    void InitTimer();
    // Ends the start-up waits for good: a delay not yet passed never sets m_ready, a watchdog entry not
    // yet added is never added. Any thread; returns at once.
    void CancelStartup();
    // Waits until both started start-up threads have ended (tests and destruction).
    void JoinStartup();

    // --- Reporting: the only way a scan leaves the lidar module. Caller's thread. ---
    // (1) intensities all 0; then (2).
    void ReportLaserData(algo::LaserScan& scan);
    // (2) location = laserLocation; then (3).
    void ReportLaserData(algo::LaserScan& scan, std::vector<double>& intensities);
    // (3) time stamp = now (ms since the epoch); then (4).
    void ReportLaserData(algo::LaserScan& scan, std::vector<double>& intensities, int location);
    // (4) location >= 0: one shared algo::LaserItem on "laser" (the vectors are moved from), optional
    // dump into the log and storage through "DB_Save_Data"; location < 0: the points through the 3-D
    // mounting (plus the lift height for a lidar with is_height_change; nothing at all until a lift
    // height has arrived) as a cloud on "pcloud" (the vectors are only read). Then the last-scan clock
    // is restarted and the watchdog fed.
    void ReportLaserData(algo::LaserScan& scan, std::vector<double>& intensities, int location,
                         std::uint64_t timestamp);
    // (5) a 3-D cloud through the mounting transform on "pcloud".
    void ReportLaserData(CloudPtr const& cloud);
    // (6) a raw range scan on "origin_laser"; location, yaw and time stamp are set here.
    void ReportLaserData(algo::LaserData&& data);
    // A full-circle scan on "complete_laser"; moves the scan out; feeds no watchdog.
    void ReportCompleteLaserData(algo::LaserScan& scan);

    // --- Shared state written by the lidar module's handlers (any thread). ---
    void SetLiftHeight(int millimetres);
    // True when a lift height has been set; then `millimetres` holds it.
    bool GetLiftHeight(int& millimetres) const;
    void SetRobotState(algo::RobotState const& state);
    // True when a robot state has been set; then `state` holds a copy.
    bool GetRobotState(algo::RobotState& state) const;
    void SetSaveScan(bool on) { m_saveScan.store(on); }
    bool SaveScan() const { return m_saveScan.load(); }

    bool Ready() const { return m_ready.load(); }
    laser::tagRobotLasersParams const& Params() const { return m_params; }
    std::string const& WatchName() const { return m_watchName; }
    Matrix4 const& Mount3d() const { return m_mount3d; }
    int DelayRange() const { return m_delayRange; }

    // Sends "Location: <laserLocation>. " + text to the "Logger" module under "laser".
    void Log(common::LogLevel level, std::string const& text) const;

protected:
    // Current wall-clock time in ms since the epoch (from the sources).
    std::uint64_t NowMs() const;
    // Monotonic milliseconds (from the sources): deadlines of reconnects, pauses and re-queries.
    std::int64_t SteadyMs() const;

    QString m_name;  // laserName
    QString m_port;  // laserPort
    // Started by InitTimer(), restarted by every report; drivers read elapsed() to detect silence.
    laser::LaserElapsedTimer m_timeLastLaser;
    std::atomic<bool> m_ready{false};
    laser::tagRobotLasersParams m_params;
    std::string m_watchName;
    Matrix4 m_mount3d;
    int m_liftHeight = 0;
    bool m_liftValid = false;
    mutable std::mutex m_liftMutex;  // guards m_liftHeight, m_liftValid
    std::thread m_delayThread;
    std::thread m_watchThread;
    int m_delayRange = 0;  // seconds of up time before which the lidar is not trusted; set by drivers
    std::atomic<bool> m_saveScan{false};
    algo::RobotState m_robotState;
    bool m_robotStateValid = false;
    mutable std::mutex m_stateMutex;  // guards m_robotState, m_robotStateValid
    // Owned by the drivers (initialised in their constructors).
    bool m_reversed = false;
    bool m_connected = false;
    int m_iBeamNums = 0;

private:
    // Reads the up time, logs, waits out the rest of the delay; false when cancelled meanwhile.
    bool WaitStartupDelay(bool logUptime);
    void PublishScan(algo::LaserScan& scan, std::vector<double>& intensities, int location,
                     std::uint64_t timestamp);
    void PublishCloud(algo::LaserScan const& scan, int location, std::uint64_t timestamp);

    laser::LaserSources m_sources;
    laser::StartupGate m_startupGate;
    bool m_configured = false;
    bool m_watchStarted = false;
};
