#pragma once
// calibration::CameraExtrinsicsByChessboard: the procedure of command 1809. It measures a camera's
// mounting x, y and yaw (locations 0, 1, 2) from live images of a chessboard and writes them into the
// camera groups of the installation file.
//
// A run: SetTask opens the camera -> 2 s warm-up -> first image: camera record read -> exposure search
// (target 128) -> every further image: board searched, pose solved and collected -> more than 100 poses:
// mean written, success; 60 s after SetTask without it: failure. Every end (success, failure, cancel,
// destruction) sends the configured exposure back and closes the camera (CameraControl::End).
// At most max_saved_images examined images are saved as PNG into the run's log folder.
//
// Threading: the calibration worker calls SetTask/Process/GetFinishResult; "image" arrives on the camera
// module's thread and only fills the image slot.

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <string>
#include <vector>

#include "yqCalibration/AbstractCalibration.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCalibration/camera/camera_control.h"
#include "yqCalibration/camera/chessboard_calibrate.h"

namespace calibration {

struct CameraExtrinsicsByChessboardParams {
    int chessboard_rows = 8;
    int chessboard_cols = 11;
    float chessboard_size = 0.006f;  // metres
    int max_saved_images = 300;      // PNG files written per run at most
};

// The parser of the code "CameraExtrinsicsByChessboard": a missing key keeps the default, a key that
// does not hold a number reads as 0. Always true.
bool ParseCameraExtrinsicsParams(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

// The camera groups of an INI text that a camera result of `location` goes to: every section whose
// name contains "camera" (case-sensitive) with a key "location" whose value reads as that integer (a
// value that is not a number reads as 0).
std::vector<std::string> CameraGroupsOfLocation(std::string const& ini_text, int location);

class CameraExtrinsicsByChessboard : public AbstractCalibration {
public:
    explicit CameraExtrinsicsByChessboard(QString const& name = QStringLiteral("CameraExtrinsicsByChessboard"));
    ~CameraExtrinsicsByChessboard() override;

    void SetTask(stTask const& task) override;
    void Process() override;
    void CancelTask() override;
    void GetFinishResult(CalibrationFinishType& type, bool& finished) override;

    void UpdateImage(valgo::ImageItemPtr const& item) { camera_.UpdateImage(item); }

    // Writes x, y, yaw into every camera group of the location in the installation file. False (logged
    // with the values) when no file or no such group takes them, or the write fails.
    bool SetExtrinsics(RobotPose const& pose);

    CameraExtrinsicsByChessboardParams const& params() const { return params_; }
    std::string const& log_dir() const { return log_dir_; }
    std::size_t pose_count() const { return poses_.size(); }

private:
    void Finish(CalibrationFinishType type, std::string const& error);

    CameraExtrinsicsByChessboardParams params_;
    CameraControl camera_{128};
    std::uint64_t start_time_ = 0;
    std::vector<RobotPose> poses_;
    std::string log_dir_;
    std::uint64_t image_count_ = 0;
    int saved_images_ = 0;
    bool started_ = false;
    LogLimiter wait_log_{1000};  // the wait for the first image is logged once a second
};

}  // namespace calibration
