#pragma once
// calibration::laser_external::LaserExternalCalibration: the lidar mounting calibration procedure.
// Command 1802 drives the robot straight ahead over calibrate_theta_move_dist and solves the lidar's
// mounting angle; command 1803 turns it once on the spot and solves the mounting position with the
// configured angle (read afresh from the files, so an angle written by 1802 in this run counts). The
// result goes into the "pose" key of every installation-file section whose name holds "Laser" and
// whose "location" is the task's sub-command.
//
// States: constructed (configuration read, "loc_state" taken off the watchdog until the procedure is
// destroyed) -> SetTask: failed at once, or collecting -> Process: waiting for odometry (at most
// kFirstOdomWaitMs; "wait first odom" logged at most once a second) -> moving (the base's
// SpeedControl, bounded) -> solving (a background job, so a cancel acts and the robot stands still) ->
// finished 0 (written) or 1. A cancel ends any state (99).
//
// Threading: "odometry" and "laser" arrive on the publishers' threads and only feed the solver (which
// guards itself) and store the newest state under odom_mutex_; everything else runs on the
// calibration worker's thread. The solver is created by SetTask before collecting_ is set and lives
// until destruction, after the background job has been joined by the base.

#include <QMap>
#include <QString>
#include <QVariant>

#include <array>
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

#include "algo/foundation/laser_item.h"
#include "yqCalibration/AbstractCalibration.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCalibration/laser_calibration.h"
#include "yqCommon/config/tagRobotLasersParams.h"

namespace laser {
// The lidar record as 25 lines (the calibration logs); angles marked (deg) in degrees. A pose3d of
// fewer than six values prints what it has.
std::ostream& operator<<(std::ostream& out, tagRobotLasersParams const& params);
}  // namespace laser

namespace calibration {
namespace laser_external {

// Configuration record of the section "LaserExternalCalibration".
struct LaserExternalCalibrationParams {
    double calibrate_theta_move_dist = 1.0;  // m of the straight drive of 1802; more than 0.01
    LaserCalibrationParams laser_calibration_params;
};

// The configuration parser: keys named by the part after the last '.' of their documented paths; a
// value that is not a number gives 0, a value that cannot convert at all keeps the default. Always true.
bool ParseParmas(QString const& code, QMap<QString, QVariant> const& values, VosVariant& out);

// The nine-line parameter block of the log.
std::string ParamsText(LaserExternalCalibrationParams const& params);

// The "pose" text: x, y in metres and theta in degrees, "%f" each, blank-separated.
std::string PoseText(RobotPose const& pose);

// Sets "pose" (PoseText) in every installation-file section whose name holds "Laser" and whose
// "location" reads as the integer location; other lines stay. False, logged with the file, when there
// is no installation file, no such section, or the write fails.
bool WriteLaserPose(int location, RobotPose const& pose);

class LaserExternalCalibration : public AbstractCalibration {
public:
    static constexpr double kStraightSpeed = 0.04;            // m/s
    static constexpr double kTurnSpeed = 0.069813170079772;   // rad/s (4 degrees per second)
    static constexpr double kFullTurn = 6.283185307179586;    // rad
    static constexpr double kMinMoveDist = 0.01;              // m; a drive this short is refused
    static constexpr std::uint64_t kFirstOdomWaitMs = 10000;  // calibration clock
    static constexpr std::uint64_t kSolveLimitMs = 600000;    // calibration clock

    LaserExternalCalibration();
    ~LaserExternalCalibration() override;

    void SetTask(stTask const& task) override;
    void Process() override;
    void GetFinishResult(CalibrationFinishType& type, bool& finished) override;

    void UpdateOdometry(algo::RobotState const& state);
    void UpdateLaser(std::shared_ptr<algo::LaserItem> const& scan);

    // Writes pose into the installation file (see the header comment). False, with the pose logged,
    // when there is no file, no matching section or the write fails: a result nobody stores.
    bool SetExternal(RobotPose const& pose);

    LaserExternalCalibrationParams const& params() const { return params_; }

private:
    // The configured mounting pose of location_ from a fresh read of the files; (0, 0, 0) without one.
    RobotPose ReadConfiguredPose();
    void FinishSolve();

    LaserExternalCalibrationParams params_;
    // Shared with the background job, which may still hold it while the procedure is destroyed.
    std::shared_ptr<LaserCalibration> calibration_;
    laser::tagRobotLasersParams laser_params_;
    stTask task_;
    std::mutex odom_mutex_;
    algo::RobotState latest_odom_;  // guarded by odom_mutex_
    bool has_odom_ = false;         // guarded by odom_mutex_
    std::atomic<bool> collecting_{false};
    std::uint64_t task_start_ms_ = 0;
    bool solving_ = false;
    RobotPose solve_cfg_;
    struct Solved {
        double theta = 0.0;
        std::array<double, 2> xy{{0.0, 0.0}};
    };
    std::shared_ptr<Solved> solved_;  // written by the job, read after it returned
    LogLimiter wait_log_;
};

}  // namespace laser_external
}  // namespace calibration
