#pragma once
// ImpYqTapebox: the vision data recorder module ("Tapebox", library libyqTapebox). It owns one recorder
// worker (QTapeboxThread, reference mode 0), hands it every scan, localization pose, odometry and
// top-camera image from the bus, turns the recording commands into worker states and keeps the top
// camera's exposure and gain at the target brightness while it records:
//   2205 point logging ("mapping" = "1")        2206 idle ("mapping" = "0")
//   2207 camera recording: open-camera task 700, auto exposure on, "mapping" = "1"
//   2208 stop: auto exposure off, "mapping" = "0"
//
// Bus names (registered in the constructor; handlers run on the caller's thread and do nothing while
// no worker exists): "task"(stTask) "laser"(shared LaserItem) "loc_state"(RobotState)
// "odometry"(RobotState) "image"(shared valgo::ImageItem).
// Configuration: "Base" (robot type: the installation file "config_install_<type>.ini", '-' removed),
// "TapeboxPaths" (TapeboxSettings.h: data root and point log).
//
// Threading: recorder_lock_ guards the worker pointer (shared by the handlers, exclusive in
// initialize/uninitialize); exposure_mutex_ guards the adjuster and the commanded pair; no lock is held
// while the module broadcasts on the bus (its own "task" handler is re-entered and ignores 700/707).

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"
#include "yqTapebox/TapeboxSettings.h"

class QTapeboxThread;
class CamAutoAdjust;

class ImpYqTapebox : public framework::ModuleImpl {
public:
    explicit ImpYqTapebox(QString const& name);
    ~ImpYqTapebox() override;

    // Starts the worker, keeps the last point log as "<point log>.1" and starts a new one, reads the top
    // camera's calibration; 0 when it was found, -1 otherwise (recording still works, no auto exposure).
    int initialize() override;
    // Stops and deletes the worker.
    void uninitialize() override;

    void GetTask(stTask const& task);
    void UpdateLaser(std::shared_ptr<algo::LaserItem> const& scan);
    void UpdateLaserPose(algo::RobotState const& pose);
    void UpdateOdometry(algo::RobotState const& odometry);
    void UpdateImage(std::shared_ptr<valgo::ImageItem> const& item);

    // What the module holds, for tests and tools.
    tapebox::TopCameraCalibration Calibration() const;
    std::pair<int, int> ExposureGain() const;
    bool AutoExposureOn() const { return auto_exposure_on_.load(); }
    tapebox::TapeboxFolders Folders() const;
    // The worker's current recording folder; empty without worker or before the first recording.
    std::string WorkDir() const;

private:
    void Log(int level, std::string const& text) const;
    void SendCameraTask(stTask& task) const;

    mutable std::mutex settings_mutex_;
    tapebox::TopCameraCalibration calibration_;  // guarded by settings_mutex_
    tapebox::TapeboxFolders folders_;            // guarded by settings_mutex_

    mutable std::mutex exposure_mutex_;
    std::shared_ptr<CamAutoAdjust> auto_exposure_;  // guarded by exposure_mutex_
    int exposure_{0};                               // guarded by exposure_mutex_
    int gain_{0};                                   // guarded by exposure_mutex_
    bool uncovered_logged_{false};                  // guarded by exposure_mutex_

    mutable std::shared_mutex recorder_lock_;
    QTapeboxThread* recorder_{nullptr};  // guarded by recorder_lock_

    std::atomic<bool> auto_exposure_on_{false};
};
