#pragma once
// QQrLoclizationThread: the floor-code localization worker of the localization module (mode 1). It
// owns the floor-code localizer (QrLoc), feeds it the odometry and detections the module forwards,
// takes relocation requests, switches the floor-code detector on and off (tasks 800 and 899 on
// "task"), and on its own thread runs one cycle about every 40 ms: relocation intake, localizer step,
// stop button with the map switch by code type (task 14), success and failure reports, the published
// pose and the region-driven hand-over to the laser worker.
//
// Life cycle: constructed (stopped, no thread, no timer) -> SetParams (parameters, localizer
// parameters, "loc_state" registered with the watchdog) -> Begin() (enter() starts the 20 ms timer; a
// cycle runs when more than 35 ms have passed since the last one began) -> stopped until a relocation
// is accepted -> localizing -> Stop() or a map switch (not a hot renewal) stops it again -> CloseLoc()
// ends the cycles for good -> End() (tail() kills the timer) -> deleted (sends task 899).
//
// Threading:
//  - the worker's thread runs enter(), the ticks with the cycle, InitProcess, ChangeLocMode and tail();
//  - AddOdometry and AddQr run on the senders' threads and go straight into the localizer (which
//    guards itself); while stopped they are dropped with one atomic load;
//  - Reloc stores under m_relocMutex; SetMap and SetMapId under m_regionMutex and m_mapIdMutex; the
//    flag setters, Stop and CloseLoc store atomics. None waits for a cycle, so the module's handlers
//    may call them from inside a cycle on the worker's own thread;
//  - no lock of the worker is held while it broadcasts.
//  - Time comes from LocWorkerSources::nowMs (common::get_cur_ts by default), so tests step it.

#include <QTimerEvent>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/foundation/robot_pose_with_cov.h"
#include "algo/foundation/utils.h"
#include "libyqLocalization/QLocalizationThread.h"
#include "libyqLogger/QVosThread.h"
#include "params_parser/LocalizationParams.h"
#include "yqCommon/LocExcStatus.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/VosVariant.h"

class QrLoc;

class QQrLoclizationThread : public QVosThread {
    Q_OBJECT

public:
    static constexpr int kTimerMs = 20;
    static constexpr uint64_t kCycleSpacingMs = 35;
    static constexpr uint64_t kRelocTimeoutMs = 120000;
    static constexpr char const* kModeChangeTaskId = "change_loc_mode";

    // Only nowMs and cycleTimer of the sources are used.
    explicit QQrLoclizationThread(LocWorkerSources sources = {});
    ~QQrLoclizationThread() override;

    // Copies the parameters, configures the localizer, registers "loc_state" (500 ms) with the
    // watchdog; loc_type exactly ["qr"] makes this the only localization kind.
    void SetParams(tagRobotLocalizationParams const& params);

    // Data intake (any thread); dropped while stopped.
    void AddOdometry(algo::RobotState const& state);
    void AddQr(QRDetectorResult const& result);

    // Posts a relocation request; a request the cycle has not taken yet is replaced.
    void Reloc(std::vector<algo::RobotPoseWithCov> const& poses, std::string const& task_id, bool named);
    void SetCanReportPose(bool allow);
    // A stop-button event for the next cycle (false withdraws a pending one).
    void SetStopButton(bool pressed);
    void SetObstacle();
    // Tells the localizer of an emergency brake; the value is not consulted.
    void SetEmergencyBraking(bool braking);
    // Broadcasts "task" with command 800 (on) or 899 (off), sub_command 1.
    void ControlQrDetect(bool on);
    // Prepares a fresh localization: localizer reset, states zeroed, pose reports off, detection on.
    void InitProcess();
    // Stops localizing until a relocation is accepted: intake dropped, detection off, (4, 0) sent.
    void Stop();
    // Ends the cycles until OpenLoc.
    void CloseLoc();
    // Resumes the cycles after CloseLoc; the floor-code localizer goes on from its own state with the
    // odometry and codes it is given from then on. Nothing when localization is open.
    void OpenLoc();
    // "exception" (4, status): a non-zero status on every call, 0 once after a non-zero one. The
    // error line is written when the status changes and then at most every 10 s.
    void SendException(LocExcStatus status);

    // One timer tick as timerEvent runs it (public so that tests drive ticks with their clock).
    void tick();
    // One cycle.
    void Process();

    // Map intake: regions, code map and ratio from the items of "map_info". A map switch (not a hot
    // renewal) stops the worker, clears regions the items do not bring, and empties the code map and
    // resets the ratio to the configured one unless the items bring them; a hot renewal keeps what its
    // items do not bring. With floor codes alone the "qr" region is the whole plane.
    void SetMap(std::vector<VosVariant> const& items, bool is_hot_renewal);
    // Stores the current map's id for the map switch by code type; a newer id replaces an unread one.
    void SetMapId(std::string const& map_id);
    // True when the pose lies strictly inside one of the regions (borders are outside).
    bool InQrRegion(algo::orientedpoint<double, double> const& pose);
    bool InRcsRegion(algo::orientedpoint<double, double> const& pose);
    // Asks the module for the other mode when the published pose crosses a "qr" region's border.
    void ChangeLocMode();

    // For the module and for tests.
    bool isStopped() const { return m_bStopped.load(std::memory_order_acquire); }
    bool canReportPose() const { return m_bCanReportPose.load(std::memory_order_acquire); }
    bool qrOnly() const { return m_bQrOnly; }
    bool initialised() const { return m_bInitialised; }
    int locModeState() const { return m_locModeState; }
    QrLoc& localizer() { return *m_pQrLoc; }

protected:
    bool enter() override;
    void tail() override;
    void timerEvent(QTimerEvent* event) override;

private:
    void log(common::LogLevel level, std::string const& text) const;
    void switchMapByCodeType();

    LocWorkerSources m_sources;
    std::unique_ptr<QrLoc> m_pQrLoc;
    tagRobotLocalizationParams m_params;      // written before the thread starts
    std::vector<algo::Range2D> m_qrRegions;   // guarded by m_regionMutex
    std::vector<algo::Range2D> m_rcsRegions;  // guarded by m_regionMutex
    algo::RobotState m_locState;              // worker's thread
    algo::RobotState m_odomState;             // worker's thread
    std::mutex m_regionMutex;
    int m_timerId{0};
    uint64_t m_lastProcessTime{0};  // worker's thread
    bool m_bInitialised{false};     // worker's thread
    std::atomic<bool> m_bCanReportPose{false};
    std::atomic<bool> m_bStopped{true};
    std::atomic<bool> m_bRelocPending{false};
    std::atomic<bool> m_bStopButton{false};
    int m_locModeState{1};         // worker's thread (SetMap does not touch it)
    uint64_t m_relocStartTime{0};  // worker's thread
    bool m_bQrOnly{false};         // written before the thread starts
    std::mutex m_relocMutex;
    std::vector<algo::RobotPoseWithCov> m_relocPoses;  // guarded by m_relocMutex
    std::string m_taskId;                              // guarded by m_relocMutex
    bool m_bNamedReloc{false};                         // guarded by m_relocMutex
    bool m_bLocalizedBefore{false};                    // worker's thread
    std::mutex m_mapIdMutex;
    std::string m_mapId;          // guarded by m_mapIdMutex
    bool m_mapIdNew{false};       // guarded by m_mapIdMutex
    bool m_autoSwitchMap{false};  // auto_switch_map of the robot configuration, read at construction
    std::atomic<bool> m_bLocOpen{true};

    // Exception reporting: a non-zero status was reported and not cleared yet (one per worker, so a
    // reloaded module starts clean); the status and time of the last error line.
    std::atomic<bool> m_hasExc{false};
    std::mutex m_excLogMutex;
    int m_lastExcLogged{0};        // guarded by m_excLogMutex
    uint64_t m_lastExcLogTime{0};  // guarded by m_excLogMutex
    // "reloc_task_failed" error line: when it was last written (worker's thread).
    bool m_relocFailLogged{false};
    uint64_t m_relocFailLogTime{0};
};
