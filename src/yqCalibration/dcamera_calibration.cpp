// DCameraCalibration: the placeholder of the docking depth-camera calibration.

#include "yqCalibration/dcamera_calibration.h"

#include "yqCalibration/CalibrationLog.h"

namespace calibration {
namespace dcamera_calibration {
namespace {

// Counts worker cycles and ends the task with a failure, computing nothing from the sensor.
// SetTask stores the task and its location and restarts the count, Process advances it, and
// GetFinishResult reports the state that Process leaves in finish_type_. The two frame handlers
// write a log line and drop the frame, so arriving images have no influence on the count or the
// end.
char const* DCameraClassName() { return "DCameraCalibration"; }
framework::ModuleImpl* CreateDCamera(QString const&) { return new DCameraCalibration(); }
CalibrationRegistrar const dcamera_registrar(&DCameraClassName, &CreateDCamera, {1808});

}  // namespace

DCameraCalibration::DCameraCalibration() : AbstractCalibration(QStringLiteral("DCameraCalibration")) {
    register_interface("depth_image", &DCameraCalibration::UpdateDepthImage, this);
    register_interface("drgb", &DCameraCalibration::UpdateAmpImage, this);
}

void DCameraCalibration::UpdateDepthImage(DepthData_t const&) {
    CalibLog(common::info, "ddd  image --- ", Echo::kPlain);
}

void DCameraCalibration::UpdateAmpImage(RGBData_t const&) { CalibLog(common::info, "rgb  image --- ", Echo::kPlain); }

void DCameraCalibration::SetTask(stTask const& task) {
    SendExc(0);
    task_ = task;
    location_ = task.sub_command;
    counter_ = 0;
}

void DCameraCalibration::Process() {
    if (finish_type_ != CALIBRATION_RUNNING) return;
    int const c = counter_++;
    // c is the count before this cycle, so the line appears at c = 0, 20, ..., 140 and prints 1,
    // 21, ..., 141.
    if (c % 20 == 0) CalibLog(common::info, "frames: -> " + std::to_string(counter_), Echo::kPlain);
    if (counter_ >= kCycles) {
        finish_type_ = CALIBRATION_FAILED;
        counter_ = 0;
    }
}

void DCameraCalibration::GetFinishResult(CalibrationFinishType& type, bool& finished) {
    type = finish_type_;
    finished = finish_type_ != CALIBRATION_RUNNING;
}

}  // namespace dcamera_calibration
}  // namespace calibration
