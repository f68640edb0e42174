#pragma once
// calibration::odomcali_movecheck::OdomCaliMoveCheck: the procedure of command 1818. It checks the wheel
// odometry against the localization lidar and changes no configuration: a full turn left on the spot,
// a full turn right, a straight drive of "straight_distance" (section "OdomCheck"), each followed by a
// settle and a comparison of the odometry displacement with the displacement found by matching the
// lidar's scans against a reference scan. The check fails (finish 1, exception 1) when the largest
// relative deviation of the moves exceeds 2 %.
//
// Sub-commands: 0 starts the check; 999 measures the move in progress at once and goes on with the
// next; any other cancels (finish 99).
//
// Bounds: each move is given twice its nominal time plus 5 s, a settle or the wait for the first
// references 15 s (calibration clock); beyond that the robot stops and the task fails. The first scans
// of the other lidars (location 1..8) are awaited 5 s at most, then the check goes on without them.
// While the procedure exists localization is off ("open_loc" false) and "loc_state" is off the
// watchdog; both are put back whenever it ends.
//
// Threading: "odometry" and "laser" run on their senders' threads and only touch the fields guarded by
// data_mutex_. "task" is queued under the same lock and applied on the worker at the next tick.
// Everything else runs on the calibration worker; scans are taken out under the lock and matched
// outside it.

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "algo/localization/utils_slam.h"
#include "yqCalibration/AbstractCalibration.h"
#include "yqCalibration/odom_calibration/odom_scan_match.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"

namespace calibration {
namespace odomcali_movecheck {

struct OdomCaliMoveCheckParams {
    float straight_distance = 1.0f;
    float turn_angle = 6.2831855f;
};

// The parser of the configuration code "OdomCaliMoveCheck": section "OdomCheck", key
// "straight_distance" (absent or no number: 1.0; NaN: 0); the turn angle is always 2 pi.
bool ParseParmas(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

// Move steps; the front of the queue is the active one.
enum : int {
    kMoveStraight = 1,
    kMoveTurnLeft = 2,
    kMoveTurnRight = 3,
    kMoveSettle = 238,
    kMoveMeasure = 255,
};

inline constexpr double kMoveCheckTurnSpeed = 0.104719755119658;  // rad/s, 6 degrees per second
inline constexpr double kMoveCheckStraightSpeed = 0.1;            // m/s
inline constexpr double kMoveCheckTolerance = 0.05;               // m or rad
inline constexpr double kMoveCheckMaxDeviation = 0.02;

// An odometry sample counts when it is newer than the last accepted one by more than 50 ms; an older or
// equal stamp is dropped (an unsigned difference would let it in as a huge step).
inline bool MoveCheckSampleDue(std::uint64_t last_ms, std::uint64_t stamp_ms) {
    return stamp_ms > last_ms && stamp_ms - last_ms > 50;
}
// A scan is matched when it is newer than the last matched one by more than 200 ms.
inline bool MoveCheckScanDue(std::uint64_t last_ms, std::uint64_t stamp_ms) {
    return stamp_ms > last_ms && stamp_ms - last_ms > 200;
}
// True once the odometry displacement has reached the step's target (within 5 cm or 0.05 rad).
bool MoveCheckReached(int step, algo::orientedpoint<double, double> const& displacement, double target);
// The deviation of one move: the larger of the position difference over the straight distance and the
// heading difference over the turn angle.
double MoveCheckDeviation(algo::orientedpoint<double, double> const& diff, OdomCaliMoveCheckParams const& params);
// The longest a step may last (ms of the calibration clock): moves twice their nominal time plus 5 s,
// the settle 15 s.
std::uint64_t MoveCheckStepLimitMs(int step, OdomCaliMoveCheckParams const& params);

class OdomCaliMoveCheck : public AbstractCalibration {
public:
    explicit OdomCaliMoveCheck(QString const& name);
    ~OdomCaliMoveCheck() override;

    void SetTask(stTask const& task) override;
    void Process() override;
    void GetFinishResult(CalibrationFinishType& type, bool& finished) override;

    bool GetLaser();
    void MoveSet();
    bool Move(algo::orientedpoint<double, double> const& displacement, int step, double const& target);
    void LaserToPose(algo::LaserItemPtr const& scan);
    bool MakeIcp(algo::LaserItemPtr const& reference, algo::LaserItemPtr const& scan,
                 algo::orientedpoint<double, double>& pose);
    void UpdateInitLaser(algo::LaserItemPtr const& scan, algo::orientedpoint<double, double> const& pose);

    void UpdateOdometry(algo::RobotState const& state);
    void UpdateLaser(algo::LaserItemPtr const& scan);

private:
    void OnTaskBroadcast(stTask const& task);
    void ApplyQueuedTasks();
    void CancelCheck();
    bool CheckBounds();
    void CheckPendingLasers();
    void FailCheck(std::string const& reason);

    bool odom_started_ = false;
    bool laser_started_ = false;
    bool settling_ = false;
    std::uint64_t last_odom_time_ = 0;
    bool turn_started_ = false;
    double turn_target_ = 0.0;
    double turn_step_ = 0.0;
    double max_deviation_ = 0.0;
    std::map<int, bool> pending_lasers_;
    std::vector<algo::point<double>> extra_points_;
    algo::LaserItemPtr reference_scan_;
    // The matcher of the matches against reference_scan_ (kept while the reference stays).
    odom_calibration::OdomIcpMatcher icp_matcher_;
    algo::LaserItemPtr last_scan_;
    algo::orientedpoint<double, double> odom_start_pose_{0.0, 0.0, 0.0};
    algo::orientedpoint<double, double> laser_ref_pose_{0.0, 0.0, 0.0};
    algo::orientedpoint<double, double> laser_delta_{0.0, 0.0, 0.0};
    algo::orientedpoint<double, double> odom_delta_{0.0, 0.0, 0.0};
    std::deque<int> move_queue_;
    algo::FixedQueue<algo::LaserItemPtr> scan_queue_{100};
    std::mutex data_mutex_;
    OdomCaliMoveCheckParams params_;

    std::vector<stTask> queued_tasks_;  // guarded by data_mutex_
    bool task_taken_ = false;
    // Bounds on the calibration clock: the active step (or the wait for references) and the pending
    // lidars' first scans.
    int bounded_step_ = -2;  // -2: nothing bounded yet, 0: the wait for the references
    std::uint64_t step_since_ms_ = 0;
    std::uint64_t pending_since_ms_ = 0;
    bool pending_timed_ = false;
};

}  // namespace odomcali_movecheck
}  // namespace calibration
