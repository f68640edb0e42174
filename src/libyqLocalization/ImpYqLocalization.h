#pragma once
// ImpYqLocalization: the localization module ("Localization", library libyqLocalization). It registers
// the parser of the configuration code named like the module and thirteen bus names, creates the laser
// and floor-code localization workers from the `loc_type` list of its configuration in initialize(),
// hands them scans, odometry, detections, maps and relocation tasks, switches between them, and speaks
// for them to the rest of the system: "location_flag", "task_result" and "exception" (4, x) for the
// outcome of a relocation.
//
// Bus names (handlers run on the caller's thread):
//   "map_info"(std::vector<VosVariant>, bool)   -> the worker's map intake
//   "laser"(std::shared_ptr<algo::LaserItem>)   -> scan intake (the pointer is kept, never copied)
//   "odometry"(algo::RobotState)                -> odometry intake
//   "task"(stTask)                              -> 1 relocation, 1600 reflector map generation
//   "qr_detect"(QRDetectorResult)               -> floor-code detections (source 1 only)
//   "reflector_loc"(bool)                       -> reflector localization on or off
//   "exception"(int, int)                       -> (1, 1) stop button, (5, 3) laser stop
//   "loc_init_success"(int, std::string)        <- a worker's relocation succeeded
//   "change_loc_mode"(int, pose, pose)          <- a worker asks for the other mode
//   "reloc_task_failed"(int)                    <- a worker's relocation failed
//   "map_id"(std::string), "emergency_braking"(bool) -> the floor-code worker
//   "open_loc"(bool)                            -> false closes localization for good
//   "get::loc_params"(tagRobotLocalizationParams&), "get::loc_workers"(int&) -> the configuration in
//       use and the running workers (bit 0 laser), for diagnostics
//
// A relocation task that names a mode whose worker does not exist is answered as failed at once.
//
// Threading: m_mutex (shared mutex) guards the worker pointers and the relocation state. Forwarding
// handlers hold it shared; initialize() (only to install a worker made outside it), the destructor,
// UpdateTask's state write and the worker-called handlers (ChangeLocMode, LocInitSuccess,
// RelocTaskFailed) hold it exclusively and broadcast only after releasing it. Calls that end in the
// worker's algorithm mutex or wait for its cycle (map intake, relocation posting, plate recording,
// End() in uninitialize()) are made after releasing it, since a cycle holds that mutex while it
// reports into the module. UpdateExceptions takes no lock of the module.

#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "libyqLocalization/QLocalizationThread.h"
#include "libyqLocalization/QQrLoclizationThread.h"
#include "params_parser/LocalizationParams.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"

class ImpYqLocalization : public framework::ModuleImpl {
public:
    static constexpr int kModeLaser = 0;
    static constexpr int kModeQr = 1;

    explicit ImpYqLocalization(QString const& name, LocWorkerSources sources = {});
    ~ImpYqLocalization() override;

    // Reads the configuration and creates the workers `loc_type` asks for (never a second one); 0.
    int initialize() override;
    // Ends the workers' threads; the workers stay until the module is destroyed.
    void uninitialize() override;

    void UpdateMap(std::vector<VosVariant> const& items, bool flag);
    void UpdateLaser(std::shared_ptr<algo::LaserItem> const& item);
    void UpdateOdometry(algo::RobotState const& state);
    void UpdateTask(stTask const& task);
    void UpdateQr(QRDetectorResult const& result);
    void UpdateReflectorLoc(bool flag);
    void UpdateExceptions(int code, int level);
    void LocInitSuccess(int mode, std::string const& task_id);
    void ChangeLocMode(int mode, algo::orientedpoint<double, double> const& pose,
                       algo::orientedpoint<double, double> const& pose2);
    void RelocTaskFailed(int mode);
    void UpdateMapId(std::string const& id);
    void UpdateEmergencyBraking(bool flag);
    void UpdateOpenLoc(bool open);

    void GetParams(tagRobotLocalizationParams& out);
    void GetWorkers(int& out);

    // For tests: the laser worker, or null; the floor-code worker, or null.
    QLocalizationThread* laserWorker();
    QQrLoclizationThread* qrWorker();
    tagRobotLocalizationParams params();

private:
    void log(common::LogLevel level, std::string const& text) const;
    // Answers a relocation task as failed at once: "location_flag" 3, "task_result" (1, 1, id),
    // "exception" (4, 1).
    void answerRelocFailed(std::string const& task_id, std::string const& why);

    LocWorkerSources m_sources;
    tagRobotLocalizationParams m_params;               // guarded by m_mutex
    std::unique_ptr<QLocalizationThread> m_pThdLocalization;  // owned; guarded by m_mutex
    std::atomic<QLocalizationThread*> m_laserWorker{nullptr};  // mirror for the lock-free handler
    std::unique_ptr<QQrLoclizationThread> m_pThdQrLocalization;  // owned; guarded by m_mutex
    std::atomic<QQrLoclizationThread*> m_qrWorker{nullptr};      // mirror for the lock-free handler
    std::shared_mutex m_mutex;
    std::map<int, bool> m_mapRelocFailed;  // guarded by m_mutex
    std::string m_strRelocTaskId;          // guarded by m_mutex
    std::atomic<bool> m_bRelocFailReported{false};
    std::mutex m_initMutex;  // serialises initialize()
};
