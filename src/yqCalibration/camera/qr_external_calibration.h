#pragma once
// calibration::qr_external_calibration::QrExternalCalibration: the procedure of command 801. It finds
// where a tag camera (location 0 or 1) sits on the robot, x, y and yaw relative to the centre of rotation
// and the forward direction, from the camera's pose in a floor tag's frame (camera_in_qr of each
// detection) while the robot turns once in place over the tag and then drives a short straight line,
// and writes camera_x, camera_y, camera_yaw into the camera groups of the location.
//
// Steps: 0 turn a full turn at 8 deg/s collecting camera poses -> 1 back off 0.1 m -> 2 pause 1 s
// (counted in cycles of the calibration clock, the worker keeps ticking) -> 3 drive 0.2 m collecting
// -> 4 solve: yaw from the straight samples (line fit), position from the centre (U, V) of the circle
// that the tag describes in the camera frame during the turn; the mount is the rigid inverse of that
// centre: x = -U cos yaw + V sin yaw, y = -U sin yaw - V cos yaw. Motions go through the base's bounded
// SpeedControl (time, travel and stale-odometry limits). The robot starts turning only after the first
// detection; 90 s after SetTask without a result fail.
//
// At every end (success, failure, cancel, destruction) the detector is stopped (task 899) and
// "loc_state" goes back on the watcher. A non-finite result is never written.
//
// Threading: "qr_detect" and "odometry" run on their publishers' threads and only store under their
// own mutexes; everything else runs on the calibration worker.

#include <QString>

#include <cstdint>
#include <mutex>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCalibration/AbstractCalibration.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCommon/QRDetectorResult.h"

namespace calibration {
namespace qr_external_calibration {

using RobotPose = algo::orientedpoint<double, double>;

// The camera's mount from the fitted centre (U, V) of the turn seen from the camera and the yaw.
RobotPose MountFromCentre(double U, double V, double yaw);

class QrExternalCalibration : public AbstractCalibration {
public:
    static constexpr std::uint64_t kTimeoutMs = 90000;
    static constexpr std::uint64_t kPauseMs = 1000;

    explicit QrExternalCalibration(QString const& name = QStringLiteral("QrExternalCalibration"));
    ~QrExternalCalibration() override;

    void SetTask(stTask const& task) override;
    void Process() override;
    void CancelTask() override;
    void GetFinishResult(CalibrationFinishType& type, bool& finished) override;

    void UpdateQRDetect(QRDetectorResult const& result);
    void UpdateOdometry(algo::RobotState const& state);

    // Writes x, y, yaw into every camera group of the location; false (logged) when none takes it or
    // the values are not finite.
    bool SetExternal(RobotPose const& pose);

    int step() const { return step_; }
    std::size_t rotation_samples() const { return rotation_samples_.size(); }
    std::size_t straight_samples() const { return straight_samples_.size(); }

private:
    void ControlQRDetector(bool on);
    // Stops the detector once (when it was started).
    void EndDetector();
    void FailRun(std::string const& message);
    bool TakeDetection(RobotPose& camera_in_qr);
    void Solve();

    std::mutex detect_mutex_;
    QRDetectorResult detection_;  // guarded by detect_mutex_
    bool has_detection_ = false;  // guarded by detect_mutex_
    int detect_location_ = -1;    // guarded by detect_mutex_: the camera whose detections are kept
    std::mutex odom_mutex_;
    algo::RobotState odometry_;  // guarded by odom_mutex_
    bool has_odometry_ = false;  // guarded by odom_mutex_
    std::uint64_t start_time_ = 0;
    std::uint64_t pause_start_ = 0;
    int step_ = 0;
    bool started_ = false;
    bool detector_on_ = false;
    std::vector<RobotPose> rotation_samples_;
    std::vector<RobotPose> straight_samples_;
    LogLimiter wait_log_{1000};
};

}  // namespace qr_external_calibration
}  // namespace calibration
