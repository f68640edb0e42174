#pragma once
// calibration::camera_intrinsics_by_chessboard::CameraIntrinsicsByChessboard: the procedure of commands
// 1810 (pinhole) and 1811 (fisheye). Its first Process() call does the whole run: it takes the PNG
// pictures the camera module saved in the camera's picture folder (<log root>/image<location>/, the log
// root of "[CameraModule] log_root", default the program's folder + "/../log"), copies them grey into a
// run folder under the calibration log and empties the picture folder, solves the intrinsics
// (IntrinsicsCalibration), writes "intrinsics.txt" when the RMS error is below max_reproject_error and
// copies that file to the camera's own computer (the camera record's ip) with scp/ssh through sshpass.
//
// Upload: the tools run as child processes without a shell (common::runProcess), the password in the
// child's environment only (SSHPASS), read from the file named by "camera_host_password_file" (which
// must not be readable by group or others); a connect time-out and a deadline per tool; every exit code
// checked; success only when the remote file's MD5 equals the local file's; 5 attempts.
//
// Threading: everything on the calibration worker.

#include <QMap>
#include <QString>
#include <QVariant>

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "yqCalibration/AbstractCalibration.h"

namespace calibration {
namespace camera_intrinsics_by_chessboard {

struct CameraIntrinsicsByChessboardParams {
    int chessboard_rows = 8;
    int chessboard_cols = 11;
    float chessboard_size = 0.005f;
    double max_reproject_error = 2.0;
    std::string camera_host_password_file;  // empty: no upload possible
    int upload_timeout_ms = 30000;          // deadline of one tool run
    int connect_timeout_s = 10;             // ssh's ConnectTimeout
};

// The parser of the code "CameraIntrinsicsByChessboard": a missing key, or one that does not convert,
// keeps the default. Always true.
bool ParseIntrinsicsParams(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

// The nine lines of "intrinsics.txt": cx, cy, fx, fy, k1..k4 from D by index (row or column vector),
// "k5:0" last; numbers in the default stream format.
std::string IntrinsicsFileText(cv::Mat const& K, cv::Mat const& D);

// A calibration is good when the solver accepted it and its RMS error is strictly below the limit.
inline bool IntrinsicsAccepted(bool solved, double error, double limit) { return solved && error < limit; }

// The folder the camera module saves the pictures of `location` into, ending in '/'.
std::string PictureFolder(int location);

class CameraIntrinsicsByChessboard : public AbstractCalibration {
public:
    explicit CameraIntrinsicsByChessboard(QString const& name = QStringLiteral("CameraIntrinsicsByChessboard"));
    ~CameraIntrinsicsByChessboard() override;

    void SetTask(stTask const& task) override;
    void Process() override;
    void GetFinishResult(CalibrationFinishType& type, bool& finished) override;

    // Writes "intrinsics.txt"; false (logged) when it cannot be written.
    bool GenerateIntrinsicsFile(cv::Mat const& K, cv::Mat const& D);
    // Copies "intrinsics.txt" to the camera host and checks its checksum there (see above).
    bool UploadFileAndCheck();

    static std::string IntrinsicsFilePath();
    CameraIntrinsicsByChessboardParams const& params() const { return params_; }

private:
    void RunCalibration();

    CameraIntrinsicsByChessboardParams params_;
    stTask task_;
    bool task_set_ = false;
};

}  // namespace camera_intrinsics_by_chessboard
}  // namespace calibration
