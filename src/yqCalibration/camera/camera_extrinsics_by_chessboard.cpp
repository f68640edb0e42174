// CameraExtrinsicsByChessboard: command 1809, camera mounting pose from a chessboard.

#include "yqCalibration/camera/camera_extrinsics_by_chessboard.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <sstream>

#include "algo/foundation/file_funtions.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCalibration/InstallFile.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/time_utils.h"

namespace calibration {

namespace {

// Both times count from the moment SetTask opened the camera. Images arriving in the first 2 s
// stay in the slot unexamined.
constexpr std::uint64_t kExtrinsicsWarmupMs = 2000;
constexpr std::uint64_t kExtrinsicsTimeoutMs = 60000;
constexpr std::size_t kExtrinsicsPosesNeeded = 100;  // a result once more than this many were collected

char const* CameraExtrinsicsName() { return "CameraExtrinsicsByChessboard"; }
framework::ModuleImpl* CreateCameraExtrinsics(QString const&) { return new CameraExtrinsicsByChessboard(); }
CalibrationRegistrar const camera_extrinsics_registrar(&CameraExtrinsicsName, &CreateCameraExtrinsics, {1809});

// A number of the section, read as the type: missing keeps fallback, a text that is no number gives 0.
template <typename T>
T extrinsicsKey(QMap<QString, QVariant> const& keys, char const* name, T fallback) {
    // Only the part of a key after its last dot is compared, so "a.chessboard_cols" matches
    // "chessboard_cols". The first match in map order decides.
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        QString const key = it.key().section(QLatin1Char('.'), -1);
        if (key != QLatin1String(name)) continue;
        bool ok = false;
        // Integers are read as double too and then cut: "11.0" gives 11, "7.9" gives 7.
        double const v = it.value().toString().trimmed().toDouble(&ok);
        return ok ? static_cast<T>(v) : T(0);
    }
    return fallback;
}

std::string extrinsicsNumber(double v) {
    char buf[64];
    // 17 significant digits let a double be read back unchanged, for example 0.1 as
    // 0.10000000000000001.
    std::snprintf(buf, sizeof(buf), "%.17g", v);
    return buf;
}

}  // namespace

bool ParseCameraExtrinsicsParams(QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
    // A missing group gives an empty map, so the defaults of the struct stay in force.
    QMap<QString, QVariant> const keys = groups.value(QStringLiteral("CameraExtrinsicsByChessboard")).toMap();
    CameraExtrinsicsByChessboardParams p;
    p.chessboard_cols = extrinsicsKey(keys, "chessboard_cols", p.chessboard_cols);
    p.chessboard_rows = extrinsicsKey(keys, "chessboard_rows", p.chessboard_rows);
    p.chessboard_size = extrinsicsKey(keys, "chessboard_size", p.chessboard_size);
    p.max_saved_images = extrinsicsKey(keys, "max_saved_images", p.max_saved_images);
    out = VosVariant(p);
    return true;
}

// Returns each section whose name contains "camera" (case-sensitive) and that has a "location" key
// with this value. More than one may match.
std::vector<std::string> CameraGroupsOfLocation(std::string const& ini_text, int location) {
    common::IniKeyEditor editor;
    editor.setText(ini_text);
    std::vector<std::string> groups;
    for (std::string const& section : editor.sections()) {
        if (section.find("camera") == std::string::npos || !editor.contains(section, "location")) continue;
        bool ok = false;
        int value = QString::fromStdString(editor.value(section, "location")).trimmed().toInt(&ok);
        // A location that is no integer counts as 0, so such a section belongs to camera 0.
        if (!ok) value = 0;
        if (value == location) groups.push_back(section);
    }
    return groups;
}

CameraExtrinsicsByChessboard::CameraExtrinsicsByChessboard(QString const& name) : AbstractCalibration(name) {
    auto& reader = common::ConfigReader::instance();
    // The parsers are registered before the first read that needs them. The one for "Camera"
    // serves LoadCameraParams, which runs only when the first image is there.
    reader.registerParser(QStringLiteral("CameraExtrinsicsByChessboard"), &ParseCameraExtrinsicsParams);
    reader.registerParser(QStringLiteral("Camera"), &parseCameraConfig);
    reader.getConfigByCode(QStringLiteral("CameraExtrinsicsByChessboard"), params_);
    std::ostringstream text;
    text << "CameraExtrinsicsByChessboardParams {\n"
         << "chessboard_cols: " << params_.chessboard_cols << "\n"
         << "chessboard_rows: " << params_.chessboard_rows << "\n"
         << "chessboard_size: " << params_.chessboard_size << "\n"
         << "}\n";
    CalibLog(common::info, text.str());
    register_interface("image", &CameraExtrinsicsByChessboard::UpdateImage, this);
}

CameraExtrinsicsByChessboard::~CameraExtrinsicsByChessboard() { camera_.End(); }

// Checks the location before anything is sent. A refused task leaves started_ false and the camera
// unopened.
void CameraExtrinsicsByChessboard::SetTask(stTask const& task) {
    SendExc(0);
    ParseTaskParams(task.params);
    location_ = task.sub_command;
    camera_.SetLocation(location_);
    // Tested before the range, so a task without a location gets its own message.
    if (location_ == stTask::kNoCommand) {
        Fail("标定任务没有指定需要标定的相机的location!!!");
        return;
    }
    if (location_ < 0 || location_ > 2) {
        Fail("未开发location为" + std::to_string(location_) + "的相机的标定任务!!!");
        return;
    }
    log_dir_ = common::dataFolder("calibration_log") + "camera_extrinsics_by_chessboard/" +
               common::timestamp_2_str_msecond(common::get_cur_ts(), 1) + "/";
    algo::createDir(log_dir_);
    // The location was passed to camera_ above, because the open task and the image filter both
    // use it. The clock starts after the open is sent.
    camera_.ControlCamera(true);
    start_time_ = CalibNowMs();
    started_ = true;
}

void CameraExtrinsicsByChessboard::CancelTask() {
    AbstractCalibration::CancelTask();
    camera_.End();
}

// The one way out of Process for success and failure: exposure restored and camera closed first,
// then the outcome recorded.
void CameraExtrinsicsByChessboard::Finish(CalibrationFinishType type, std::string const& error) {
    camera_.End();
    if (type == CALIBRATION_FAILED) {
        Fail(error);
    } else {
        finish_type_ = type;
    }
}

// One step of the run, using at most one image. The stages are warm-up, camera record, exposure
// search, pose collection, then averaging and writing. Each return leaves the rest to a later
// step, and the members carry the state between steps.
void CameraExtrinsicsByChessboard::Process() {
    if (finish_type_ != CALIBRATION_RUNNING) {
        camera_.ControlCamera(false);
        return;
    }
    // Until a task was accepted start_time_ means nothing, so no time may be measured from it.
    if (!started_) return;
    std::uint64_t const elapsed = CalibNowMs() - start_time_;
    if (elapsed < kExtrinsicsWarmupMs) return;
    // Stands before the image checks, so a camera that delivers nothing also ends in a failure.
    // The time of the exposure search counts toward the 60 s.
    if (elapsed > kExtrinsicsTimeoutMs) {
        Finish(CALIBRATION_FAILED, "标定超时,任务失败,已成功检测" + std::to_string(poses_.size()) + "帧图像.");
        return;
    }
    if (!camera_.HasNewImage()) {
        // Warns only until the record is read, which happens with the first image. Later gaps
        // between images are normal and stay silent.
        if (!camera_.params_loaded() && wait_log_.Allow()) CalibLog(common::warn, "等待第一帧图像中...");
        return;
    }
    // The record must be there before the image is used: it gives the exposure search its start
    // value and the detection its calibrated parameters.
    if (!camera_.params_loaded() && !camera_.LoadCameraParams()) {
        Finish(CALIBRATION_FAILED, "未找到location为" + std::to_string(location_) + "的相机参数");
        return;
    }
    valgo::ImageItemPtr const item = camera_.TakeImage();
    if (!item) return;
    ++image_count_;
    // Copies only the matrix header; the pixels are shared with item.
    cv::Mat image = item->image;
    // An OpenCV error in the exposure search, the detection or the saving of an image ends the run
    // as failed instead of leaving this step as an exception.
    try {
        if (!camera_.exposure_ready()) {
            // Once ready, the exposure is not examined again in this run. The image that ends the
            // search goes on to the detection at once.
            camera_.set_exposure_ready(camera_.AdjustExposure(image));
            if (!camera_.exposure_ready()) {
                CalibLog(common::info, "调整曝光中...", Echo::kPlain);
                return;
            }
        }
        cv::Mat rvec, tvec;
        bool const found = ChessboardCalibrate(image, camera_.params().calibrated_params, params_.chessboard_cols,
                                               params_.chessboard_rows, params_.chessboard_size, rvec, tvec);
        // Images with and without a found board share the one limit. File names use image_count_,
        // which also counts the images of the exposure search: if that ends on image 7, the first
        // file is 7.png or 7_failed.png.
        if (saved_images_ < params_.max_saved_images) {
            ++saved_images_;
            cv::imwrite(log_dir_ + std::to_string(image_count_) + (found ? ".png" : "_failed.png"), image);
        }
        // A failed detection adds no pose and does not end the run; only the timeout bounds how
        // many there may be.
        if (!found) {
            CalibLog(common::warn, "棋盘格检测失败!!!", Echo::kBlue);
            return;
        }
        poses_.push_back(CameraPoseOfImage(rvec, tvec, location_, camera_.params().calibrated_params.camera_x));
    } catch (cv::Exception const& e) {
        Finish(CALIBRATION_FAILED, std::string("棋盘格图像处理异常: ") + e.what());
        return;
    }
    // The 101st pose is the one that leads to a result.
    if (poses_.size() <= kExtrinsicsPosesNeeded) return;
    RobotPose const result = MeanPose(poses_);
    std::ostringstream text;
    text << "相机外参标定结果: " << result.x << " " << result.y << " " << result.theta;
    CalibLog(common::info, text.str());
    // Success is reported only after the pose was written. A result that could not be stored fails
    // the run, with its numbers kept in the error text.
    if (!SetExtrinsics(result)) {
        Finish(CALIBRATION_FAILED, "相机外参未能写入安装文件: " + text.str());
        return;
    }
    Finish(CALIBRATION_SUCCESS, std::string());
}

// Loads the file only to find the sections of this camera, then hands the path and the collected
// edits to WriteCalibrationKeys, whose answer is the result.
bool CameraExtrinsicsByChessboard::SetExtrinsics(RobotPose const& pose) {
    std::string const path = InstallationFilePath();
    CalibLog(common::info, "File path:" + path);
    common::IniKeyEditor editor;
    std::string error;
    // An empty path is refused before any load is tried, so error has a text only after a failed
    // load.
    if (path.empty() || !editor.load(path, &error)) {
        CalibLog(common::error, "no installation file to take the camera pose: " + (path.empty() ? path : error));
        return false;
    }
    std::vector<common::IniKeyEdit> edits;
    // Every matching section gets the same pose, so two sections give six edits.
    for (std::string const& group : CameraGroupsOfLocation(editor.text(), location_)) {
        edits.push_back({group, "camera_x", extrinsicsNumber(pose.x)});
        edits.push_back({group, "camera_y", extrinsicsNumber(pose.y)});
        edits.push_back({group, "camera_yaw", extrinsicsNumber(pose.theta)});
    }
    // Without this check a file that has no section for the camera would go on with nothing to
    // write.
    if (edits.empty()) {
        CalibLog(common::error, "no camera group of location " + std::to_string(location_) + " in " + path);
        return false;
    }
    return WriteCalibrationKeys(path, edits);
}

void CameraExtrinsicsByChessboard::GetFinishResult(CalibrationFinishType& type, bool& finished) {
    type = finish_type_;
    // Any type other than running counts as finished, whatever the outcome.
    finished = finish_type_ != CALIBRATION_RUNNING;
}

}  // namespace calibration
