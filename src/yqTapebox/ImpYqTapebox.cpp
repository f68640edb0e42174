// The recorder module: configuration, command hand-over, sensor forwarding and the top camera's
// exposure control.
#include "yqTapebox/ImpYqTapebox.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/log_level.h"
#include "yqCommon/time_utils.h"
#include "yqTapebox/CamAutoAdjust.h"
#include "yqTapebox/QTapeboxThread.h"

namespace {

// Connects the message bus with the recorder worker and steers the top camera while recording. A
// recording command passes through GetTask to the worker and is then announced on the bus; sensor
// data goes straight to the worker, and images are also rated for exposure. A changed exposure
// pair becomes the start value for the next image and goes out as a camera task. The worker exists
// from initialize to uninitialize, and handlers reach it only under the shared lock, which keeps
// it alive during their call.
constexpr int kTapeboxTopCamera = 3;
constexpr int kTapeboxOpenCamera = 700;
constexpr int kTapeboxSetExposure = 707;
// GetTask accepts the whole span between these two, so the recording commands must stay
// consecutive. The camera tasks sent from here lie outside the span and are dropped when they come
// back to the handler.
constexpr int kTapeboxFirstCommand = QTapeboxThread::kPointLog;
constexpr int kTapeboxLastCommand = QTapeboxThread::kStop;

}  // namespace

ImpYqTapebox::ImpYqTapebox(QString const& name) : framework::ModuleImpl(name) {
    // Registered once here rather than in initialize(): a second initialize() would add every handler
    // again. Without a worker the handlers do nothing.
    register_interface("task", &ImpYqTapebox::GetTask, this);
    register_interface("laser", &ImpYqTapebox::UpdateLaser, this);
    register_interface("loc_state", &ImpYqTapebox::UpdateLaserPose, this);
    register_interface("odometry", &ImpYqTapebox::UpdateOdometry, this);
    register_interface("image", &ImpYqTapebox::UpdateImage, this);
    // The parser has to be known before initialize() asks the reader for this configuration.
    common::ConfigReader::instance().registerParser(QStringLiteral("TapeboxPaths"), &tapebox::parseTapeboxPaths);
}

// Harmless after an explicit uninitialize(), which leaves a null pointer behind and then finds
// nothing to stop.
ImpYqTapebox::~ImpYqTapebox() { uninitialize(); }

// The worker passes plain numbers as levels; the cast means that they must agree with the values
// of common::LogLevel.
void ImpYqTapebox::Log(int level, std::string const& text) const {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("Tapebox"),
                                       static_cast<common::LogLevel>(level), text);
}

// The worker is started before the camera section is read, so a missing calibration ends this
// function with -1 but leaves a working recorder. Calling it again keeps the worker that is
// already running.
int ImpYqTapebox::initialize() {
    auto& reader = common::ConfigReader::instance();
    tapebox::TapeboxPaths paths;
    reader.getConfigByCode(QStringLiteral("TapeboxPaths"), paths);
    tapebox::TapeboxFolders const folders = tapebox::ResolveTapeboxFolders(paths);
    {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        folders_ = folders;
    }
    Log(common::info, "Tapebox: recordings in " + folders.data_log + ", point log " + folders.point_log);

    {
        std::unique_lock<std::shared_mutex> lock(recorder_lock_);
        if (recorder_ == nullptr) {
            recorder_ = new QTapeboxThread();
            // Folder, point log and log sink are set before Begin() so that the first tick does
            // not run with the constructor's defaults.
            recorder_->SetDataLogFolder(folders.data_log);
            recorder_->SetPointLogPath(folders.point_log);
            // The sink captures this module, so the worker must end before the module goes away.
            // The destructor sees to that through uninitialize().
            recorder_->SetLogSink([this](int level, std::string const& text) { Log(level, text); });
            recorder_->Begin();
        }
    }

    // The last run's point log stays as "<name>.1"; then a new, empty one.
    std::error_code error;
    if (std::filesystem::exists(folders.point_log, error)) {
        // The rename replaces an older ".1", so one earlier log is kept. The error_code form
        // reports a failure without throwing, and start-up goes on.
        std::filesystem::rename(folders.point_log, folders.point_log + ".1", error);
        if (error) Log(common::error, "Tapebox: cannot keep " + folders.point_log + " as .1: " + error.message());
    }
    {
        // The stream closes at the end of this block; the worker opens the file again in append
        // mode when it has a scan to write.
        std::ofstream point_log(folders.point_log, std::ios::out | std::ios::trunc);
        if (!point_log) Log(common::error, "Tapebox: cannot create the point log " + folders.point_log);
    }

    stRobotConfig base;
    reader.getConfigByCode(QStringLiteral("Base"), base);
    std::string type = base.robot_type;
    // A robot type "AB-12" becomes "AB12" and selects "config_install_AB12.ini".
    type.erase(std::remove(type.begin(), type.end(), '-'), type.end());
    std::string const install = folders.params + "config_install_" + type + ".ini";
    std::cout << "Finding camera config" << std::endl;
    tapebox::TopCameraCalibration calibration;
    std::vector<std::string> problems;
    bool const found = tapebox::ReadTopCameraSection(install, calibration, &problems);
    for (std::string const& problem : problems) Log(common::warn, "Tapebox: " + install + ": " + problem);
    if (!found) {
        std::cout << "No camera config find in Tapebox Module" << std::endl;
        Log(common::warn, "Tapebox: no top camera (location 3) in " + install + "; recording without calibration");
        // On a first start auto_exposure_ is still null here, and UpdateImage then stops after
        // handing the image to the worker.
        return -1;
    }
    std::cout << calibration.intrinsics[0] << " " << calibration.intrinsics[2] << "!!!!!!!!!!!!!!!!!!" << std::endl;
    {
        std::lock_guard<std::mutex> lock(settings_mutex_);
        calibration_ = calibration;
    }
    {
        std::shared_lock<std::shared_mutex> lock(recorder_lock_);
        // Tested again because the lock was released after the worker was created, and
        // uninitialize() may have run in between.
        if (recorder_ != nullptr) {
            recorder_->SetCalibration(calibration.intrinsics, calibration.extrinsics, calibration.distortion);
        }
    }
    ExpoPlan const plan{10, {{10, 20, 30}}, {{120, 110, 110}}, {{10, 60, 80}}, {{0.99, 1.78, 2.25}}};
    std::lock_guard<std::mutex> lock(exposure_mutex_);
    // Aims at a score of 100 and leaves scores from 91 to 109 alone. One image corrects a tenth of
    // the difference, which damps the steps.
    auto_exposure_ = std::make_shared<CamAutoAdjust>(100, 110, 90, 0.1, &plan);
    // The pair the first calculation starts from. It is not sent to the camera here; a task goes
    // out when a rated image changes it.
    exposure_ = 10;
    gain_ = 5;
    return 0;
}

void ImpYqTapebox::uninitialize() {
    QTapeboxThread* recorder = nullptr;
    {
        std::unique_lock<std::shared_mutex> lock(recorder_lock_);
        // After the swap no handler can obtain the worker, and the exclusive lock has waited for
        // those still using it. Ending and deleting then need no lock, so handlers are not held up
        // meanwhile.
        std::swap(recorder, recorder_);
    }
    if (recorder != nullptr) {
        recorder->End();
        delete recorder;
    }
}

// Hands the command to the worker first and announces it on the bus afterwards, so a listener that
// reacts to "mapping" finds the worker already in its new state.
void ImpYqTapebox::GetTask(stTask const& task) {
    int const command = task.command;
    if (command < kTapeboxFirstCommand || command > kTapeboxLastCommand) return;
    {
        // The block ends before the bus calls below. They can re-enter this handler on the same
        // thread, which must not lock the shared mutex a second time.
        std::shared_lock<std::shared_mutex> lock(recorder_lock_);
        if (recorder_ == nullptr) return;
        if (command == QTapeboxThread::kStop) auto_exposure_on_ = false;
        Log(common::info, ">>>>>>>>>>>>>>>>>>>>>>>> Task Received; sub_command = " + std::to_string(task.sub_command));
        // Handing over a command also resets the worker's image counter, so a repeated record
        // command starts a new recording.
        recorder_->SetCommand(task.task_id, command);
    }
    switch (command) {
        case QTapeboxThread::kPointLog:
            framework::ModuleImpl::call(YQ_SENDER, "set::data_pool", std::string("mapping"), std::string("1"));
            break;
        case QTapeboxThread::kRecordInit:
            framework::ModuleImpl::call(YQ_SENDER, "set::data_pool", std::string("mapping"), std::string("0"));
            break;
        case QTapeboxThread::kRecord: {
            // Set before the camera is asked to open, so that its first images are already rated.
            auto_exposure_on_ = true;
            stTask open;
            open.task_id = "LOC_TASK_OPEN" + std::to_string(common::get_cur_ts());
            open.command = kTapeboxOpenCamera;
            open.sub_command = kTapeboxTopCamera;
            framework::ModuleImpl::call(YQ_SENDER, "task", open);
            framework::ModuleImpl::call(YQ_SENDER, "set::data_pool", std::string("mapping"), std::string("1"));
            break;
        }
        // After the range test above, the stop command is the one that ends up here.
        default:
            framework::ModuleImpl::call(YQ_SENDER, "set::data_pool", std::string("mapping"), std::string("0"));
            break;
    }
}

void ImpYqTapebox::UpdateLaser(std::shared_ptr<algo::LaserItem> const& scan) {
    std::shared_lock<std::shared_mutex> lock(recorder_lock_);
    // A null scan is stopped here, because the worker would store it and mark it as new.
    if (recorder_ != nullptr && scan) recorder_->UpdateLaser(scan);
}

void ImpYqTapebox::UpdateLaserPose(algo::RobotState const& pose) {
    std::shared_lock<std::shared_mutex> lock(recorder_lock_);
    if (recorder_ != nullptr) recorder_->UpdateLaserPose(pose);
}

void ImpYqTapebox::UpdateOdometry(algo::RobotState const& odometry) {
    std::shared_lock<std::shared_mutex> lock(recorder_lock_);
    if (recorder_ != nullptr) recorder_->UpdateOdometry(odometry);
}

// The worker gets the image before any exposure test, so recording does not depend on whether the
// exposure can be rated.
void ImpYqTapebox::UpdateImage(std::shared_ptr<valgo::ImageItem> const& item) {
    if (!item || item->location != kTapeboxTopCamera) return;
    {
        std::shared_lock<std::shared_mutex> lock(recorder_lock_);
        if (recorder_ == nullptr) return;
        recorder_->UpdateImage(item);
    }
    if (!auto_exposure_on_) return;
    stTask task;
    {
        std::lock_guard<std::mutex> lock(exposure_mutex_);
        // Null as long as no initialize() has found a calibration.
        if (!auto_exposure_) return;
        // A frame that does not hold all 64 windows (empty, truncated, too small) scores low from the
        // windows it has and would push the exposure up: the pair stays.
        if (!auto_exposure_->CoversWindows(item->image)) {
            // One message per run of unsuitable frames; the next frame that covers the windows
            // arms it again.
            if (!uncovered_logged_) {
                uncovered_logged_ = true;
                Log(common::warn, "Tapebox: a top-camera frame of " + std::to_string(item->image.cols) + " x " +
                                      std::to_string(item->image.rows) +
                                      " does not cover the exposure windows; exposure and gain stay");
            }
            return;
        }
        uncovered_logged_ = false;
        std::pair<int, int> next;
        // OpenCV errors derive from std::exception. Catching them keeps a bad frame from throwing
        // into the bus and leaves the pair as it was.
        try {
            next = auto_exposure_->ParaGen(item->image, {exposure_, gain_});
        } catch (std::exception const& e) {
            Log(common::error, std::string("Tapebox: exposure rating failed: ") + e.what());
            return;
        }
        // Without this test a task would go out for every image, even with the brightness inside
        // the band.
        if (next.first == exposure_ && next.second == gain_) return;
        // This is the commanded pair, not one read back from the camera. From (10, 5) a score of
        // 40 needs 6 more, so the gain becomes 5 + 6 / 0.99, cut to 11, and the task carries 10
        // and 11.
        exposure_ = next.first;
        gain_ = next.second;
        task.task_id = "LOC_TASK_CAMERA" + std::to_string(common::get_cur_ts());
        task.command = kTapeboxSetExposure;
        task.sub_command = kTapeboxTopCamera;
        task.setParam("exposure", VosVariant(exposure_));
        task.setParam("gain", VosVariant(gain_));
    }
    // Sent after the exposure lock is released, since the broadcast can run other handlers on this
    // thread.
    SendCameraTask(task);
}

void ImpYqTapebox::SendCameraTask(stTask& task) const {
    std::cout << "================Send Task " << task.task_id << " command=" << task.command
              << " sub_command=" << task.sub_command << " exposure=" << task.getParam("exposure", 0)
              << " gain=" << task.getParam("gain", 0) << "==================" << std::endl;
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
}

tapebox::TopCameraCalibration ImpYqTapebox::Calibration() const {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    return calibration_;
}

std::pair<int, int> ImpYqTapebox::ExposureGain() const {
    // Both values are read under one lock, so they belong to the same step.
    std::lock_guard<std::mutex> lock(exposure_mutex_);
    return {exposure_, gain_};
}

tapebox::TapeboxFolders ImpYqTapebox::Folders() const {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    return folders_;
}

std::string ImpYqTapebox::WorkDir() const {
    // Held through the call so that uninitialize() cannot delete the worker in the middle of it.
    std::shared_lock<std::shared_mutex> lock(recorder_lock_);
    return recorder_ != nullptr ? recorder_->GetWorkDir() : std::string();
}
