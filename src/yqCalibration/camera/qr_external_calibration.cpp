// QrExternalCalibration: command 801, a tag camera's mount from a turn and a straight drive over a tag.

#include "yqCalibration/camera/qr_external_calibration.h"

#include <array>
#include <cmath>
#include <sstream>

#include "yqCalibration/InstallFile.h"
#include "yqCalibration/camera/camera_extrinsics_by_chessboard.h"
#include "yqCalibration/utils_dynamic_calibrate.h"
#include "yqCommon/CommandCodes.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/stTask.h"

namespace calibration {
namespace qr_external_calibration {

namespace {

// Steps the robot through a full turn, a back-off, a pause and a straight drive over a floor tag,
// and turns the camera poses seen on the way into the camera's mount. Detections and odometry are
// only stored as they arrive; Process picks them up once per cycle, commands the motion and fills
// one sample list during the turn and another during the drive. Solve then takes yaw from the
// drive and position from the turn, and SetExternal writes both to the installation file. SetTask
// has to come first, because Process moves nothing until the task has started.
constexpr double kTagTurnSpeed = 0.139626340159544;  // 8 degrees per second
constexpr double kTagFullTurn = 2.0 * 3.141592653589793;
constexpr double kTagBackSpeed = -0.02;
constexpr double kTagBackDistance = -0.1;
constexpr double kTagDriveSpeed = 0.02;
constexpr double kTagDriveDistance = 0.2;
constexpr double kTagToDegrees = 57.295779513082;

char const* QrExternalName() { return "QrExternalCalibration"; }
framework::ModuleImpl* CreateQrExternal(QString const&) { return new QrExternalCalibration(); }
// The constructor of this namespace-scope object runs during static initialisation, so nothing
// else in this file has to register the command.
CalibrationRegistrar const qr_external_registrar(&QrExternalName, &CreateQrExternal, {801});

// Seventeen significant digits are enough for a double to be read back from its text unchanged.
std::string tagNumber(double v) { return QString::number(v, 'g', 17).toStdString(); }

}  // namespace

// With (U, V) = (0.3, 0) and yaw 0 the mount is (-0.3, 0); with yaw pi/2 it is (0, -0.3).
RobotPose MountFromCentre(double U, double V, double yaw) {
    // (U, V) is the robot's centre in the camera frame: the mount is its rigid inverse.
    double const c = std::cos(yaw);
    double const s = std::sin(yaw);
    return RobotPose(-U * c + V * s, -U * s - V * c, yaw);
}

QrExternalCalibration::QrExternalCalibration(QString const& name) : AbstractCalibration(name) {
    register_interface("odometry", &QrExternalCalibration::UpdateOdometry, this);
    register_interface("qr_detect", &QrExternalCalibration::UpdateQRDetect, this);
    RemoveLocWatcher();
}

QrExternalCalibration::~QrExternalCalibration() { EndDetector(); }

void QrExternalCalibration::UpdateQRDetect(QRDetectorResult const& result) {
    std::lock_guard<std::mutex> lock(detect_mutex_);
    // detect_location_ is -1 until SetTask sets it, so detections of either camera are dropped
    // before that. Afterwards a newer detection replaces one not yet taken.
    if (result.source != detect_location_) return;
    detection_ = result;
    has_detection_ = true;
}

void QrExternalCalibration::UpdateOdometry(algo::RobotState const& state) {
    std::lock_guard<std::mutex> lock(odom_mutex_);
    odometry_ = state;
    // Never cleared again: it tells only that odometry has arrived once. How old the stored state
    // is can be judged only from the timestamp that Process hands to SpeedControl.
    has_odometry_ = true;
}

void QrExternalCalibration::ControlQRDetector(bool on) {
    stTask task;
    task.command = on ? static_cast<int>(emQRCommand::CMD_QRDetect) : static_cast<int>(emQRCommand::CMD_EndQRDetect);
    task.sub_command = location_;
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
    CalibLog(common::info, std::string(on ? "开启" : "关闭") + "二维码检测");
}

void QrExternalCalibration::EndDetector() {
    // Process, CancelTask, FailRun and the destructor may all get here in one run. Clearing the
    // flag before the call makes the stop task go out once per start.
    if (!detector_on_) return;
    detector_on_ = false;
    ControlQRDetector(false);
}

void QrExternalCalibration::FailRun(std::string const& message) {
    EndDetector();
    Fail(message);
}

void QrExternalCalibration::SetTask(stTask const& task) {
    SendExc(0);
    ParseTaskParams(task.params);
    location_ = task.sub_command;
    if (location_ != 0 && location_ != 1) {
        Fail("未开发location为" + std::to_string(location_) + "的相机的标定任务");
        return;
    }
    {
        // The filter is set before the detector is switched on; the other way round, the first
        // detections would be thrown away by UpdateQRDetect.
        std::lock_guard<std::mutex> lock(detect_mutex_);
        detect_location_ = location_;
    }
    ControlQRDetector(true);
    detector_on_ = true;
    start_time_ = CalibNowMs();
    started_ = true;
}

void QrExternalCalibration::CancelTask() {
    AbstractCalibration::CancelTask();
    EndDetector();
}

void QrExternalCalibration::GetFinishResult(CalibrationFinishType& type, bool& finished) {
    type = finish_type_;
    finished = finish_type_ != CALIBRATION_RUNNING;
}

// Hands out a detection at most once. The worker may cycle faster than the camera delivers, and
// without the reset one pose would enter the sample list several times and weigh more in the fit.
bool QrExternalCalibration::TakeDetection(RobotPose& camera_in_qr) {
    std::lock_guard<std::mutex> lock(detect_mutex_);
    if (!has_detection_) return false;
    has_detection_ = false;
    camera_in_qr = detection_.camera_in_qr;
    return true;
}

void QrExternalCalibration::Process() {
    if (finish_type_ != CALIBRATION_RUNNING) {
        EndDetector();
        return;
    }
    if (!started_) return;
    if (CalibNowMs() - start_time_ > kTimeoutMs) {
        FailRun("标定超时,任务失败!!!");
        return;
    }
    algo::RobotState odom;
    {
        std::lock_guard<std::mutex> lock(odom_mutex_);
        if (!has_odometry_) {
            if (wait_log_.Allow()) CalibLog(common::warn, "等待第一帧里程计中...");
            return;
        }
        odom = odometry_;
    }
    // This gate only looks at the flag and leaves the detection for step 0 to take. Once the first
    // rotation sample is stored the gate stays open, so a tag lost from view later does not halt
    // the steps here.
    if (rotation_samples_.empty()) {
        std::lock_guard<std::mutex> lock(detect_mutex_);
        if (!has_detection_) {
            if (wait_log_.Allow()) CalibLog(common::warn, "等待第一帧二维码检测结果中...");
            return;
        }
    }
    RobotPose const pose(odom.x, odom.y, odom.theta);
    RobotPose sample;
    switch (step_) {
        case 0:
            // SpeedControl is called on every cycle of the motion and returns true when the motion
            // is complete. It may also end the task itself, hence the test of finish_type_ before
            // a sample is taken.
            if (SpeedControl(kTagTurnSpeed, kTagFullTurn, pose, true, odom.timestamp)) {
                step_ = 1;
            } else if (finish_type_ == CALIBRATION_RUNNING && TakeDetection(sample)) {
                rotation_samples_.push_back(sample);
            }
            break;
        case 1:
            // Backing off 0.1 m first makes the 0.2 m drive run from 0.1 m behind the turning
            // point to 0.1 m beyond it, which keeps the tag near the middle of the path. No
            // samples are collected here.
            if (SpeedControl(kTagBackSpeed, kTagBackDistance, pose, false, odom.timestamp)) {
                step_ = 2;
                pause_start_ = CalibNowMs();
            }
            break;
        case 2:
            // The robot settles before the straight run; the worker keeps its cycle meanwhile.
            if (CalibNowMs() - pause_start_ >= kPauseMs) step_ = 3;
            break;
        case 3:
            if (SpeedControl(kTagDriveSpeed, kTagDriveDistance, pose, false, odom.timestamp)) {
                step_ = 4;
            } else if (finish_type_ == CALIBRATION_RUNNING && TakeDetection(sample)) {
                straight_samples_.push_back(sample);
            }
            break;
        default:
            Solve();
            break;
    }
    // A motion that could not be done safely has failed the task inside SpeedControl.
    if (finish_type_ != CALIBRATION_RUNNING) EndDetector();
}

void QrExternalCalibration::Solve() {
    double yaw = 0.0;
    // Yaw comes first because MountFromCentre needs it to rotate the fitted centre.
    if (!GetThetaByGoStraight(straight_samples_, -1.0, yaw)) {
        FailRun("角度标定失败!!!");
        return;
    }
    std::ostringstream yaw_text;
    yaw_text << "角度标定成功: " << yaw << "(rad), " << yaw * kTagToDegrees << "(deg)";
    CalibLog(common::info, yaw_text.str());
    // The tag in the camera frame: its positions during the turn lie on a circle around the robot's
    // centre of rotation seen from the camera.
    CalibPoses inverted;
    double mx = 0.0;
    double my = 0.0;
    for (RobotPose const& p : rotation_samples_) {
        double const c = std::cos(p.theta);
        double const s = std::sin(p.theta);
        // The rigid inverse of the camera's pose in the tag frame. A camera at (1, 0) with heading
        // pi/2 sees the tag at (0, 1) with heading -pi/2.
        inverted.emplace_back(-p.x * c - p.y * s, p.x * s - p.y * c, -p.theta);
        mx += inverted.back().x;
        my += inverted.back().y;
    }
    double radius = 0.0;
    // Starting values for the circle fit: the mean position and the mean distance from it. For
    // samples spread evenly over a full turn these are already close to the answer. The test
    // avoids a division by zero, and an empty list goes to the fit with zeros.
    if (!inverted.empty()) {
        mx /= static_cast<double>(inverted.size());
        my /= static_cast<double>(inverted.size());
        for (RobotPose const& p : inverted) radius += std::hypot(p.x - mx, p.y - my);
        radius /= static_cast<double>(inverted.size());
    }
    std::array<double, 2> centre{0.0, 0.0};
    if (!GetPositionByRotation(inverted, {mx, my, radius}, -1.0, centre)) {
        FailRun("位置标定失败!!!");
        return;
    }
    RobotPose const mount = MountFromCentre(centre[0], centre[1], yaw);
    std::ostringstream text;
    text << "位置标定成功, x(m): " << mount.x << ", y(m): " << mount.y;
    CalibLog(common::info, text.str());
    // A result that cannot be stored counts as a failed run; the message carries the values so
    // that they are not lost.
    if (!SetExternal(mount)) {
        std::ostringstream failed;
        failed << "标定结果未能写入安装文件, 结果: " << mount.x << " " << mount.y << " " << mount.theta;
        FailRun(failed.str());
        return;
    }
    EndDetector();
    finish_type_ = CALIBRATION_SUCCESS;
}

bool QrExternalCalibration::SetExternal(RobotPose const& pose) {
    if (!std::isfinite(pose.x) || !std::isfinite(pose.y) || !std::isfinite(pose.theta)) return false;
    std::string const path = InstallationFilePath();
    CalibLog(common::info, "File path:" + path);
    common::IniKeyEditor editor;
    if (path.empty() || !editor.load(path)) return false;
    std::vector<common::IniKeyEdit> edits;
    // The editor is used only to find the groups. The edits of all groups are gathered first and
    // handed over in one call, three per group, so two cameras at one location give six.
    for (std::string const& group : CameraGroupsOfLocation(editor.text(), location_)) {
        edits.push_back({group, "camera_x", tagNumber(pose.x)});
        edits.push_back({group, "camera_y", tagNumber(pose.y)});
        edits.push_back({group, "camera_yaw", tagNumber(pose.theta)});
    }
    if (edits.empty()) {
        CalibLog(common::error, "no camera group of location " + std::to_string(location_) + " in " + path);
        return false;
    }
    return WriteCalibrationKeys(path, edits);
}

}  // namespace qr_external_calibration
}  // namespace calibration
