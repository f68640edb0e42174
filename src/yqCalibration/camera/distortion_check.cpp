// DistortionCheck: command 1813, live-image check of the configured intrinsics against a chessboard.

#include "yqCalibration/camera/distortion_check.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <sstream>

#include "yqCalibration/CalibrationLog.h"
#include "yqCommon/ConfigReader.h"

namespace calibration {

namespace {

// Decides from live images whether the configured camera matrix reproduces a flat chessboard
// without lens distortion terms. SetTask accepts a location, opens the camera and starts the
// clock. Process is meant to be called repeatedly and handles at most one image per call: it loads
// the camera record, lets CameraControl settle the exposure, then hands the image to
// CheckIntrinsic. Finish ends a started run by closing the camera and recording the outcome, and
// the finish type then keeps Process from evaluating further images.
constexpr std::uint64_t kDistortionWarmupMs = 2000;
constexpr std::uint64_t kDistortionTimeoutMs = 60000;
constexpr int kDistortionRetries = 5;  // the run fails at the failed check after this many retries + 1

char const* DistortionCheckName() { return "DistortionCheck"; }
framework::ModuleImpl* CreateDistortionCheck(QString const&) { return new DistortionCheck(); }
// Constructed during static initialisation, which ties command 1813 to the factory above without
// any call in this file.
CalibrationRegistrar const distortion_check_registrar(&DistortionCheckName, &CreateDistortionCheck, {1813});

// Compares only the part of a key after its last dot, so "chessboard_cols" and
// "DistortionCheck.chessboard_cols" both match; of several matches the first in map order counts.
// The number is read as a double and cast to T, so "11.9" becomes 11 for an int.
template <typename T>
T distortionKey(QMap<QString, QVariant> const& keys, char const* name, T fallback) {
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        if (it.key().section(QLatin1Char('.'), -1) != QLatin1String(name)) continue;
        bool ok = false;
        double const v = it.value().toString().trimmed().toDouble(&ok);
        // Unreadable text does not fall back to the default: a corner count of 0 makes
        // CheckIntrinsic refuse the image, and no RMS error is below a limit of 0.
        return ok ? static_cast<T>(v) : T(0);
    }
    return fallback;
}

}  // namespace

bool ParseDistortionCheckParams(QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
    QMap<QString, QVariant> const keys = groups.value(QStringLiteral("DistortionCheck")).toMap();
    DistortionCheckParams p;
    p.chessboard_cols = distortionKey(keys, "chessboard_cols", p.chessboard_cols);
    p.chessboard_rows = distortionKey(keys, "chessboard_rows", p.chessboard_rows);
    p.chessboard_size = distortionKey(keys, "chessboard_size", p.chessboard_size);
    p.max_project_error = distortionKey(keys, "max_project_error", p.max_project_error);
    out = VosVariant(p);
    return true;
}

DistortionCheck::DistortionCheck(QString const& name) : AbstractCalibration(name) {
    auto& reader = common::ConfigReader::instance();
    reader.registerParser(QStringLiteral("DistortionCheck"), &ParseDistortionCheckParams);
    reader.registerParser(QStringLiteral("Camera"), &parseCameraConfig);
    reader.getConfigByCode(QStringLiteral("DistortionCheck"), params_);
    std::ostringstream text;
    text << "DistortionCheckParams {\n"
         << "chessboard_cols: " << params_.chessboard_cols << "\n"
         << "chessboard_rows: " << params_.chessboard_rows << "\n"
         << "chessboard_size: " << params_.chessboard_size << "\n"
         << "max_project_error: " << params_.max_project_error << "\n"
         << "}\n";
    CalibLog(common::info, text.str());
    register_interface("image", &DistortionCheck::UpdateImage, this);
}

DistortionCheck::~DistortionCheck() { camera_.End(); }

void DistortionCheck::SetTask(stTask const& task) {
    SendExc(0);
    ParseTaskParams(task.params);
    location_ = task.sub_command;
    camera_.SetLocation(location_);
    // Tested before the range so that a missing location gets its own message; both refusals
    // return with the camera unopened and started_ untouched.
    if (location_ == stTask::kNoCommand) {
        Fail("没有指定相机的location!!!");
        return;
    }
    if (location_ != 0 && location_ != 1) {
        Fail("未开发location为" + std::to_string(location_) + "的相机的畸变检测任务!!!");
        return;
    }
    camera_.ControlCamera(true);
    // Warm-up and timeout both count from here, after the request to open the camera.
    start_time_ = CalibNowMs();
    started_ = true;
}

void DistortionCheck::CancelTask() {
    AbstractCalibration::CancelTask();
    camera_.End();
}

void DistortionCheck::GetFinishResult(CalibrationFinishType& type, bool& finished) {
    type = finish_type_;
    finished = finish_type_ != CALIBRATION_RUNNING;
}

// Closes the camera first, whatever the outcome. A failure with send_exception is handed to Fail,
// which has to set the failed state because this path returns before finish_type_ is assigned.
void DistortionCheck::Finish(CalibrationFinishType type, std::string const& error, bool send_exception) {
    camera_.End();
    if (type == CALIBRATION_FAILED && send_exception) {
        Fail(error);
        return;
    }
    if (type == CALIBRATION_FAILED) CalibLog(common::error, error, Echo::kRed);
    finish_type_ = type;
}

// Solves the board's pose from the corners, then projects the model back with the same K and D.
// The pose absorbs where the board stands and how it is tilted, so the remainder comes from corner
// noise and from intrinsics that do not fit.
bool DistortionCheck::CheckIntrinsic(cv::Mat const& image, cv::Mat const& K, cv::Mat const& D, double* error) const {
    int const cols = params_.chessboard_cols;
    int const rows = params_.chessboard_rows;
    if (image.empty() || cols < 3 || rows < 3) {
        CalibLog(common::warn, "棋盘格角点检测失败!!!", Echo::kBlue);
        return false;
    }
    cv::Mat grey = image;
    if (image.channels() != 1) {
        cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    }
    // Row by row, the order in which findChessboardCorners returns its corners, because points are
    // paired by index. With 11 columns, 8 rows and 0.006 the last point is (0.060, 0.042, 0).
    std::vector<cv::Point3f> model;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            model.emplace_back(j * params_.chessboard_size, i * params_.chessboard_size, 0.0f);
        }
    }
    std::vector<cv::Point2f> corners;
    int const flags = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_FILTER_QUADS;
    if (!cv::findChessboardCorners(grey, cv::Size(cols, rows), corners, flags)) {
        CalibLog(common::warn, "棋盘格角点检测失败!!!", Echo::kBlue);
        return false;
    }
    cv::cornerSubPix(grey, corners, cv::Size(11, 11), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.001));
    cv::Mat rvec, tvec;
    cv::solvePnP(model, corners, K, D, rvec, tvec, false, cv::SOLVEPNP_ITERATIVE);
    std::vector<cv::Point2f> projected;
    cv::projectPoints(model, rvec, tvec, K, D, projected);
    // The norm sums dx² + dy² over all corners, so dividing its square by the corner count gives
    // the RMS distance per corner. With 88 corners each 0.3 px off, n² is 7.92 and the result 0.3,
    // which passes a limit of 0.35.
    double const n = cv::norm(corners, projected, cv::NORM_L2);
    double const rms = std::sqrt(n * n / static_cast<double>(model.size()));
    std::ostringstream text;
    text << "project error: " << rms;
    CalibLog(common::info, text.str());
    if (error != nullptr) *error = rms;
    return rms < params_.max_project_error;
}

void DistortionCheck::Process() {
    if (finish_type_ != CALIBRATION_RUNNING) {
        camera_.ControlCamera(false);
        return;
    }
    if (!started_) return;
    std::uint64_t const elapsed = CalibNowMs() - start_time_;
    // Images arriving during the warm-up are not looked at; the timeout test comes before the
    // image test, so it also ends a run that receives no images.
    if (elapsed < kDistortionWarmupMs) return;
    if (elapsed > kDistortionTimeoutMs) {
        Finish(CALIBRATION_FAILED, "任务超时,任务失败!!!", true);
        return;
    }
    if (!camera_.HasNewImage()) {
        // The record is loaded with the first image, so params_loaded doubles as the sign that one
        // has arrived and silences this message afterwards.
        if (!camera_.params_loaded() && wait_log_.Allow()) CalibLog(common::warn, "等待第一帧图像中...");
        return;
    }
    if (!camera_.params_loaded() && !camera_.LoadCameraParams()) {
        Finish(CALIBRATION_FAILED, "未找到location为" + std::to_string(location_) + "的相机参数", true);
        return;
    }
    valgo::ImageItemPtr const item = camera_.TakeImage();
    if (!item) return;
    try {
        if (!camera_.exposure_ready()) {
            camera_.set_exposure_ready(camera_.AdjustExposure(item->image));
            // An image used for an unfinished search is not counted as a failed check; the image
            // that completes the search goes on to be checked.
            if (!camera_.exposure_ready()) {
                CalibLog(common::info, "调整曝光中...", Echo::kPlain);
                return;
            }
        }
        auto const& c = camera_.params().calibrated_params;
        cv::Mat const K = (cv::Mat_<float>(3, 3) << c.fx, 0.0f, c.cx, 0.0f, c.fy, c.cy, 0.0f, 0.0f, 1.0f);
        // Zero distortion means that the image itself must already follow the pinhole model; any
        // remaining lens distortion shows up in the error.
        cv::Mat const D = cv::Mat::zeros(5, 1, CV_32F);
        if (CheckIntrinsic(item->image, K, D)) {
            Finish(CALIBRATION_SUCCESS, std::string(), false);
            CalibLog(common::info, "检测通过.");
            return;
        }
    } catch (cv::Exception const& e) {
        Finish(CALIBRATION_FAILED, std::string("畸变检测图像处理异常: ") + e.what(), true);
        return;
    }
    // Compared before the increment: six failed checks bring the counter to 6, and the seventh
    // finds 6 > 5 and ends the run.
    if (failed_checks_ > kDistortionRetries) {
        Finish(CALIBRATION_FAILED, "检测不通过，任务失败!!!", false);
        return;
    }
    ++failed_checks_;
}

}  // namespace calibration
