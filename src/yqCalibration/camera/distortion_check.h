#pragma once
// calibration::DistortionCheck: the procedure of command 1813. It checks the camera of location 0 or 1
// against a chessboard: the corners found in a live image must be reproduced by the pinhole model of the
// configured intrinsics with no distortion, within max_project_error px (RMS). Passes at the first good
// check; fails at the seventh failed one, or 60 s after SetTask. Nothing is written.
//
// Camera handling as the chessboard extrinsics (CameraControl, target 128): every end sends the
// configured exposure back and closes the camera.
//
// Threading: the calibration worker, except "image" (camera module's thread, image slot only).

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>

#include <opencv2/core.hpp>

#include "yqCalibration/AbstractCalibration.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCalibration/camera/camera_control.h"

namespace calibration {

struct DistortionCheckParams {
    int chessboard_rows = 8;
    int chessboard_cols = 11;
    float chessboard_size = 0.006f;
    float max_project_error = 0.35f;
};

// The parser of the code "DistortionCheck": missing keys keep the default, a text that is not a number
// gives 0. Always true.
bool ParseDistortionCheckParams(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

class DistortionCheck : public AbstractCalibration {
public:
    explicit DistortionCheck(QString const& name = QStringLiteral("DistortionCheck"));
    ~DistortionCheck() override;

    void SetTask(stTask const& task) override;
    void Process() override;
    void CancelTask() override;
    void GetFinishResult(CalibrationFinishType& type, bool& finished) override;

    void UpdateImage(valgo::ImageItemPtr const& item) { camera_.UpdateImage(item); }

    // The check on one image: board found, pose solved with K and D, RMS reprojection error strictly
    // below max_project_error. False for an empty image, a board not found or corner counts under 3.
    // error receives the RMS error when the board was found.
    bool CheckIntrinsic(cv::Mat const& image, cv::Mat const& K, cv::Mat const& D, double* error = nullptr) const;

    DistortionCheckParams const& params() const { return params_; }
    int failed_checks() const { return failed_checks_; }

private:
    void Finish(CalibrationFinishType type, std::string const& error, bool send_exception);

    DistortionCheckParams params_;
    CameraControl camera_{128};
    std::uint64_t start_time_ = 0;
    int failed_checks_ = 0;
    bool started_ = false;
    LogLimiter wait_log_{1000};  // the wait for the first image is logged once a second
};

}  // namespace calibration
