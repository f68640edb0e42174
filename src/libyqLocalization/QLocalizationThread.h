#pragma once
// QLocalizationThread: the laser localization worker of the localization module (object name
// "Localization"). It keeps the newest scans and odometry handed in by the module's handlers, takes
// relocation requests, and on its own thread runs one localization cycle at a time through its
// algorithm adapter, publishing the pose on "loc_state".
//
// Life cycle: constructed (no thread, no timer) -> SetParams (copies the parameters, creates the adapter
// unless mode is -1, registers "loc_state" with the watchdog) -> Begin() (enter() starts the 25 ms
// timer) -> cycles: a timer tick runs one when more than 90 ms have passed since the last completed
// cycle -> CloseLoc() stops the cycles until OpenLoc() -> End() (tail() kills the timer) -> deleted.
//
// Threading:
//  - the worker's thread runs enter(), the timer ticks with the cycle, and tail();
//  - UpdateLaser and UpdateOdometry run on the senders' threads, each under the mutex of the slot or
//    buffer it writes, held only for the store;
//  - UpdateRelocPose, UpdateReflectorLoc, Stop and CloseLoc run on their callers' threads and take at
//    most a short mutex (never m_algoMutex), so the module's handlers may call them from inside a cycle
//    on the worker's own thread;
//  - m_algoMutex (non-recursive) is held by SetParams, by each whole cycle and by withAlgorithm; it
//    serialises every use of the adapter and of m_params.
//  - The clock comes from LocWorkerSources (common::get_cur_ts by default), so tests step it.

#include <QTimerEvent>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/robot_pose_with_cov.h"
#include "algo/foundation/utils.h"
#include "algo/localization/atom_data_buffer.h"
#include "algo/localization/data_synchronizer.h"
#include "libyqLocalization/LocAlgorithm.h"
#include "libyqLogger/QVosThread.h"
#include "params_parser/LocalizationParams.h"
#include "yqCommon/CommonCbFunctions.h"
#include "yqCommon/LocExcStatus.h"
#include "yqCommon/VosVariant.h"

// What the worker takes from outside, with the system's defaults where a member is left empty.
struct LocWorkerSources {
    // Wall clock in ms since the epoch; default common::get_cur_ts.
    std::function<uint64_t()> nowMs;
    // Makes the algorithm adapter; default: CInstancAlgoLocalization. May return null (no adapter).
    std::function<std::unique_ptr<LocAlgorithm>(common::CommonCbFunctions const&)> makeAlgorithm;
    // False: enter() starts no timer and the owner drives the cycles with tick() (tests, replays).
    bool cycleTimer{true};
    // The map path of the robot configuration; default: map_path of the "Base" record.
    std::function<std::string()> mapPath;
};

class QLocalizationThread : public QVosThread {
    Q_OBJECT

public:
    using LaserItemPtr = std::shared_ptr<algo::LaserItem>;

    static constexpr uint64_t kCycleSpacingMs = 90;
    static constexpr int kTimerMs = 25;
    static constexpr char const* kModeChangeTaskId = "change_loc_mode";

    explicit QLocalizationThread(LocWorkerSources sources = {});
    ~QLocalizationThread() override;

    // Copies the parameters; the first call whose mode is not -1 creates the adapter. Registers
    // "loc_state" with the watchdog on every call.
    void SetParams(tagRobotLocalizationParams const& params);

    // Posts a relocation request; a request the cycle has not taken yet is replaced.
    void UpdateRelocPose(std::vector<algo::RobotPoseWithCov> const& poses, std::string const& task_id, bool named);
    // Posts a new reflector-localization state for the next localizing cycle.
    void UpdateReflectorLoc(bool on);
    // Plate recording (task 1600): starts collecting unless a recording is under way (then the task is
    // dropped without a result). Any thread, also from inside a cycle. False when there is no adapter.
    bool UpdateGenerateReflectorTask(std::string const& task_id);
    bool generatingReflector();
    // One recording step (worker's thread, algorithm mutex held): clusters this scan's plate centres;
    // the 50th step writes the plates seen in more than 40 scans and answers "task_result" (1600, 0 or
    // 999). True when the recording ended in this call.
    bool GenerateReflectorMapPoints();
    // Writes the plate groups into the map's feature file (the shared map-file writer).
    static bool setReflectorToMapFile(std::string const& map_path, LocAlgorithm::Plates const& groups);
    static constexpr uint64_t kReflectorSteps = 50;
    static constexpr std::size_t kReflectorMinDetections = 41;
    static constexpr double kReflectorJoinRadius = 0.1;

    // Stops localizing until a new relocation request is accepted; broadcasts "exception" (4, 0).
    void Stop();
    // Stops the cycles until OpenLoc (a calibration that publishes the pose itself closes localization).
    void CloseLoc();
    // Undoes CloseLoc: the cycles run again and, when the worker was localized at the close, the next
    // tick asks for a relocation (task id "open_loc") at the last pose moved by the odometry received
    // since the close. Nothing when localization is open.
    void OpenLoc();
    static constexpr char const* kReopenTaskId = "open_loc";
    // Reports the status on "exception" (4, status): a non-zero status every call, 0 once after a
    // non-zero one. Its error line is written when the status changes and then at most every 10 s.
    void SendException(LocExcStatus status);

    // Sensor intake (any thread).
    void UpdateLaser(LaserItemPtr const& item);
    void UpdateOdometry(algo::RobotState const& state);

    // Cycle-side intake (worker's thread, m_algoMutex held): the newest front scan and the odometry
    // nearest to it; true when a new front scan was taken.
    bool getLaserAndOdom(uint64_t now, LaserItemPtr& scan, algo::RobotState& odom);
    // Two lidars: forms a frame from the front and the back scans; true when one was formed.
    bool getLaserAndOdom(uint64_t now, LaserItemPtr& front, LaserItemPtr& back, algo::RobotState& odom);
    // The largest time difference (ms) at which a front and a back scan still form one frame.
    unsigned long comupteMaxLasersDelta(algo::RobotSpeed const& speed) const;
    // One data log record: "Odom: ", "Scan: ", "Intensity: " and, with a second scan, "Scan1: ".
    void logData(LaserItemPtr const& scan, LaserItemPtr const& scan1, algo::RobotState const& odom);

    // One timer tick as timerEvent runs it: a cycle when more than 90 ms have passed since the last
    // completed one, then the exception report. Public so that tests drive ticks with their clock.
    void tick();

    // One cycle with the adapter and one in pure-odometry mode; true when the cycle completed.
    virtual bool mainProcess(uint64_t now);
    virtual bool mainProcessPureOdom(uint64_t now);

    // Map intake: points and grids to the adapter, plates to its reflector localizer, the "qr" and "rcs"
    // regions kept; a map switch (not a hot renewal) ends localizing until the next relocation.
    // Ignored before the adapter exists. Always 0.
    // Called from inside a cycle (a broadcast the cycle made, on the cycle's thread), the map is applied
    // right after that cycle instead of waiting for the algorithm mutex the cycle holds.
    int UpdateMap(std::vector<VosVariant> const& items, bool is_hot_renewal);
    // The stop button: the adapter's stop-button state is set (deferred to the cycle's end when called
    // from inside a cycle, like UpdateMap).
    void SetStopButton();
    // True when the pose lies strictly inside one of the regions (borders are outside).
    bool InQrRegion(algo::orientedpoint<double, double> const& pose);
    bool InRcsRegion(algo::orientedpoint<double, double> const& pose);
    // Asks the module for the other localization mode when the pose crosses the border of a "qr"
    // region; one request per crossing.
    void ChangeLocMode();

    // Runs fn with the adapter (null when there is none) under the algorithm mutex.
    void withAlgorithm(std::function<void(LocAlgorithm*)> const& fn);

    // For the module and for tests.
    bool isLocalizing() const { return m_bLocalizing.load(std::memory_order_acquire); }
    void setCanReportPose(bool on) { m_bCanReportPose.store(on, std::memory_order_release); }
    bool canReportPose() const { return m_bCanReportPose.load(std::memory_order_acquire); }
    bool laserOnly() const { return m_bLaserOnly; }
    bool hasAlgorithm();
    int laserSelect() const { return m_laserSelect; }
    void setLastGoodLaserSelect(int select) { m_lastGoodLaserSelect = select; }
    tagRobotLocalizationParams params();
    uint64_t nowMs() const { return m_sources.nowMs(); }

protected:
    bool enter() override;
    void tail() override;
    void timerEvent(QTimerEvent* event) override;

    void log(common::LogLevel level, std::string const& text) const;

    LocWorkerSources m_sources;
    int m_timerId{0};
    std::unique_ptr<LocAlgorithm> m_pAlgoLoc;  // guarded by m_algoMutex

    algo::AtomDataBufferRW<LaserItemPtr> m_frontLaserBuf;
    std::mutex m_odomMutex;
    algo::DataSynchronizer<algo::RobotState> m_odomSync{30};  // guarded by m_odomMutex
    std::mutex m_backLaserMutex;
    algo::DataSynchronizer<LaserItemPtr> m_backLaserSync{15};  // guarded by m_backLaserMutex

    std::mutex m_relocMutex;
    std::vector<algo::RobotPoseWithCov> m_relocPoses;  // guarded by m_relocMutex
    bool m_bRelocPending{false};                       // guarded by m_relocMutex
    std::string m_relocTaskId;                         // guarded by m_relocMutex
    bool m_bRelocNamed{false};                         // guarded by m_relocMutex

    uint64_t m_lastProcessTime{0};  // worker's thread
    uint64_t m_prevLaserTime{0};    // worker's thread
    std::string m_taskId;           // guarded by m_algoMutex
    algo::RobotState m_locState;    // worker's thread
    std::atomic<bool> m_bLocalizing{false};
    bool m_bGlobLocDone{false};  // worker's thread
    std::mutex m_algoMutex;
    LocExcStatus m_locExc{LOC_EXC_NONE};  // worker's thread
    tagRobotLocalizationParams m_params;  // guarded by m_algoMutex
    int m_laserSelect{0};                 // worker's thread
    int m_lastGoodLaserSelect{0};         // worker's thread
    bool m_bHotRenewal{false};            // guarded by m_algoMutex
    std::atomic<bool> m_bCanReportPose{false};
    int m_locModeState{0};                    // guarded by m_algoMutex
    std::vector<algo::Range2D> m_qrRegions;   // guarded by m_algoMutex
    std::vector<algo::Range2D> m_rcsRegions;  // guarded by m_algoMutex
    bool m_bLaserOnly{false};
    std::atomic<int> m_mode{0};  // mode of m_params, read by the timer without the algorithm mutex
    std::mutex m_reflectorMutex;
    bool m_bReflectorLoc{false};      // guarded by m_reflectorMutex
    bool m_bReflectorLocRecv{false};  // guarded by m_reflectorMutex
    std::atomic<bool> m_bLocOpen{true};
    // Reopening after a close (worker's thread, except the flag): what the first closed tick kept.
    std::atomic<bool> m_reopenPending{false};
    bool m_closeKept = false;
    bool m_closeLocalized = false;
    algo::RobotState m_closeOdom;
    algo::orientedpoint<double, double> m_closePose;

    // Exception reporting: a non-zero status was reported and not cleared yet (one per worker, so a
    // reloaded module starts clean); the status and time of the last error line; the time of the last
    // report made after a cycle that returned early.
    std::atomic<bool> m_hasExc{false};
    std::mutex m_excLogMutex;
    int m_lastExcLogged{0};         // guarded by m_excLogMutex
    uint64_t m_lastExcLogTime{0};   // guarded by m_excLogMutex
    uint64_t m_lastEarlyReport{0};  // worker's thread

    // Plate recording, all guarded by m_algoMutex. Clusters are in the vehicle frame; the first point
    // of each is its anchor. m_reflectorGroups: the groups the reflector localizer holds.
    bool m_bGenerateReflector{false};
    uint64_t m_generateCount{0};
    std::vector<std::vector<algo::point<double>>> m_plateBuffer;
    std::string m_reflectorTaskId;
    LocAlgorithm::Plates m_reflectorGroups;

    // The cycle's process-wide values of the original design, kept per worker.
    bool m_firstCome{true};
    int m_firstComeCnt{0};
    bool m_prevGlobalLocDone{false};
    uint64_t m_recvRelocTime{0};
    bool m_lastRecordSet{false};
    uint64_t m_lastRecordTime{0};
    algo::RobotState m_firstOdom;
    algo::orientedpoint<double, double> m_firstPose;

private:
    bool onWorkerThread() const;
    // Map intake and stop button with m_algoMutex held; requests made inside a cycle, applied after it.
    void applyMap(std::vector<VosVariant> const& items, bool is_hot_renewal);
    void applyDeferred();
    // The relocation request of a reopen (worker's thread, first tick after OpenLoc).
    void reopenAfterClose();
    std::atomic<std::thread::id> m_cycleThread{};  // the thread running a cycle, if any
    bool m_deferredStopButton{false};              // worker's thread
    bool m_deferredMapPending{false};              // worker's thread
    std::vector<VosVariant> m_deferredMap;         // worker's thread
    bool m_deferredHotRenewal{false};              // worker's thread

    // Steps of mainProcess, with m_algoMutex held.
    bool readHistory();
    void publishPose();
    void recordHistory(uint64_t now, algo::RobotState const& odom);
    // Ends the relocation under way: "reloc_task_failed" for a task, status 4 for a mode switch.
    void failRelocation();
};
