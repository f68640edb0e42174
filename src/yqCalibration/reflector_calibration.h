#pragma once
// calibration::reflector_calibration::ReflectorCalibration (command 1807): the mounting pose of one
// lidar from the docking reflector localizer. The configuration gives base_in_local, the robot base in
// the localizer's (reflector) frame. The procedure starts the localizer ("dock_loc_task", type 105),
// averages the robot poses it reports on "dock_loc_state" while the robot stands still (451 states),
// turns the average into the lidar pose in the local frame and that into the lidar pose on the robot,
// and writes it as the lidar's "pose" into the installation file. The robot never moves.
//
// Sound additions to the plain average: states that arrived before SetTask are discarded and
// collection stops at 451; a set whose position spread (largest distance from the mean) exceeds
// max_position_spread or whose heading spread exceeds max_heading_spread fails instead of writing; a
// result nobody stores (no file, no matching section) fails. The localizer is stopped at every end:
// success, failure, time-out, cancel (next Process or the destructor).
//
// States: constructed -> SetTask (failed, or localizer started) -> waiting for 451 states (at most
// 60000 ms of the calibration clock) -> finished 0 or 1; cancel -> 99.
//
// Threading: UpdateDockLocState on the publisher's thread, under states_mutex_; the rest on the
// calibration worker's thread.

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "yqCalibration/AbstractCalibration.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCommon/config/tagRobotLasersParams.h"

namespace calibration {
namespace reflector_calibration {

using RobotPose = algo::orientedpoint<double, double>;

struct ReflectorCalibrationParams {
    RobotPose base_in_local{0.0, 0.0, 0.0};
    double max_position_spread = 0.02;              // m
    double max_heading_spread = 0.017453292519943;  // rad (1 degree)
};

// Section "ReflectorCalibration": "base_in_local" = "x y theta_deg" (three numbers exactly, else all
// 0; a part that is not a number reads 0; theta wrapped into (-pi, pi]); "max_position_spread" (m) and
// "max_heading_spread_deg" when positive numbers. Always true.
bool ParseParmas(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

// The localizer's parameter text: compact JSON, keys in ascending order.
std::string LocalizerParamsJson(RobotPose const& base_in_local);

// The averaged pose: mean x, y and the circular mean of the headings.
RobotPose SmoothPose(std::vector<algo::RobotState> const& states);

// The lidar on the robot: base_in_local^-1 (+) (smooth (+) mount).
RobotPose CalibrationPose(RobotPose const& smooth, RobotPose const& mount, RobotPose const& base_in_local);

class ReflectorCalibration : public AbstractCalibration {
public:
    static constexpr int kDockLocType = 105;
    static constexpr std::size_t kStatesNeeded = 451;
    static constexpr std::uint64_t kTimeoutMs = 60000;

    ReflectorCalibration();
    ~ReflectorCalibration() override;

    void SetTask(stTask const& task) override;
    void Process() override;
    void GetFinishResult(CalibrationFinishType& type, bool& finished) override;

    void UpdateDockLocState(algo::RobotState const& state);
    // Sends the start (with the parameter text) or stop command to the localizer.
    void ConstrolReflectorLoc(bool on);
    // False, with the pose logged, when nothing stores it.
    bool SetExternal(RobotPose const& pose);

    ReflectorCalibrationParams const& params() const { return params_; }

private:
    void FailAndStop(std::string const& reason);

    ReflectorCalibrationParams params_;
    laser::tagRobotLasersParams laser_params_;
    std::mutex states_mutex_;
    std::vector<algo::RobotState> states_;  // guarded by states_mutex_
    bool accepting_ = false;                // guarded by states_mutex_: set by SetTask
    std::uint64_t start_ms_ = 0;
    LogLimiter wait_log_;
};

}  // namespace reflector_calibration
}  // namespace calibration
