// ImpYqCalibration: task intake of the calibration module.

#include "yqCalibration/ImpYqCalibration.h"

#include <string>

#include "yqCalibration/AbstractCalibration.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCalibration/QCalibrationThread.h"
#include "yqCommon/CommandCodes.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleLoader.h"

namespace calibration {

bool IsCalibrationTask(stTask const& task) {
    // The top-camera calibration tasks belong to the module "Calib" when it is loaded: one answer per
    // task. Without it they are refused here (999) like any command without a procedure.
    bool const topCamera = task.command == emCalibrationCommand::CMD_StartTopCameraCalibration ||
                           task.command == emCalibrationCommand::CMD_EndTopCameraCalibration;
    if (topCamera && framework::ModuleLoader::contains(QStringLiteral("Calib"))) return false;
    if (task.command >= 1800 && task.command <= 1899) return true;
    if (task.command == 801) return true;
    return task.command == 99 && task.params != "CancelControl";
}

ImpYqCalibration::ImpYqCalibration(QString const& name) : framework::ModuleImpl(name) {
    register_interface("task", &ImpYqCalibration::UpdataTask, this);
    register_interface("Calibration::SetClock", &ImpYqCalibration::SetClock, this);
    register_interface("Calibration::SetTickPeriod", &ImpYqCalibration::SetTickPeriod, this);
    common::ConfigReader::instance().registerParser(QStringLiteral("Calibration"), &ParseCalibrationSettings);
}

ImpYqCalibration::~ImpYqCalibration() {
    // A host that destroys the module without uninitialize() still stops the worker first.
    uninitialize();
}

int ImpYqCalibration::initialize() { return 0; }

void ImpYqCalibration::uninitialize() {
    // The worker is stopped outside the lock: a procedure it destroys may broadcast on "task" (the
    // odometry calibration cancels its navigation tasks), which comes back into UpdataTask.
    std::unique_ptr<QCalibrationThread> worker;
    {
        std::lock_guard<std::mutex> lock(thread_mutex_);
        worker = std::move(calibration_thread_);
    }
    if (worker) {
        worker->End();
        worker.reset();
    }
}

QCalibrationThread* ImpYqCalibration::worker() {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    return calibration_thread_.get();
}

void ImpYqCalibration::UpdataTask(stTask const& task) {
    if (!IsCalibrationTask(task)) return;
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (calibration_thread_) {
        calibration_thread_->SendTask(task);
        return;
    }
    if (task.command == 99) return;
    std::uint64_t const start = common::get_cur_ts();
    calibration_thread_ = std::make_unique<QCalibrationThread>();
    calibration_thread_->Begin();
    CalibLog(common::info, "Create calibration thread cost: " + std::to_string(common::get_cur_ts() - start));
    calibration_thread_->SendTask(task);
}

void ImpYqCalibration::SetClock(std::function<std::uint64_t()> const& clock) {
    CalibLog(common::info, clock ? "calibration clock: set by the host" : "calibration clock: the wall clock");
    SetCalibrationClock(clock);
}

void ImpYqCalibration::SetTickPeriod(int const& ms) {
    if (!QCalibrationThread::SetTickPeriodMs(ms)) {
        CalibLog(common::error, "calibration tick period " + std::to_string(ms) + " ms is not 1 to 1000; kept " +
                                    std::to_string(QCalibrationThread::TickPeriodMs()) + " ms");
        return;
    }
    CalibLog(common::info, "calibration tick period: " + std::to_string(ms) + " ms");
}

}  // namespace calibration
