// QrLoc, pose tracking: construction, setters, Reset and Clear, and the Process cycle around the code
// placement (odometry step, stop and turn flags, slip and lost-code statuses, dead reckoning).
#include "libyqLocalization/QrLoc.h"

#include <cmath>
#include <sstream>

#include <QString>

#include "libyqLocalization/BaseMapPath.h"
#include "libyqLocalization/QrLocSteps.h"

namespace {

using loc_config::baseMapPath;
using qrloc_steps::kStillSpeed;

constexpr double kStoppedTurn = 0.0174;              // rad/s: below kStillSpeed in x and y and this, not turning
constexpr double kTurningOnSpot = 0.0348;            // rad/s: above this (without driving) it turns on the spot
constexpr double kTurnSinceCode = 0.17453292519943;  // 10 degrees of odometry turn since the last code

}  // namespace

// An empty source falls back to baseMapPath, so map_path_ can be called without a check.
QrLoc::QrLoc(common::CommonCbFunctions const& functions, MapPathSource map_path)
    : functions_(functions), map_path_(map_path ? std::move(map_path) : MapPathSource(&baseMapPath)) {}

QrLoc::~QrLoc() = default;

void QrLoc::SetParams(QrLocParams const& params) {
    log(common::debug, "QrLoc SetParams begin");
    std::unique_lock<std::shared_mutex> lock(rw_lock_);
    params_ = params;
    std::ostringstream text;
    text << "QrLoc 设置二维码导航参数: \n"
         << "discard_edge_data: " << (params_.discard_edge_data ? 1 : 0) << "\n"
         << "lose_qr_dist_thres: " << params_.lose_qr_dist_thres << "\n"
         << "lose_qr_dist_after_rotate: " << params_.lose_qr_dist_after_rotate << "\n"
         << "invalid_qr_type: ";
    for (auto const& type : params_.invalid_qr_type) text << type << " ";
    text << "\n";
    log(common::info, text.str());
}

// The shared lock keeps samples out while Process, Reset or Clear hold the lock exclusively, and
// odom_mutex_ orders the senders among themselves. The other methods here also take rw_lock_
// before odom_mutex_; the reverse order could deadlock.
void QrLoc::UpdateOdom(algo::RobotState const& state) {
    std::shared_lock<std::shared_mutex> lock(rw_lock_);
    std::lock_guard<std::mutex> buffer(odom_mutex_);
    // In arrival order: a wrongly stamped sample must not block every later one (look-ups are by
    // nearest stamp).
    odom_buffer_.append(state.timestamp, state);
}

void QrLoc::SetRelocPose(QrPose const& pose) {
    std::ostringstream text;
    text << "QrLoc 设置重定位的坐标: " << pose.x << " " << pose.y << " " << pose.theta;
    log(common::info, text.str());
    // Uses only its own mutex and does not wait for a running step. Reset drops the pose, so it
    // has to be set after a Reset.
    std::lock_guard<std::mutex> lock(reloc_mutex_);
    reloc_pose_ = pose;
}

void QrLoc::SetObstacle() {
    log(common::info, "QrLoc 遇到障碍物.");
    obstacle_ = true;
}

void QrLoc::SetEmergencyBraking() {
    log(common::info, "QrLoc 收到急刹信号.");
    // Shortens the distance that may be driven without a code to lose_qr_dist_after_rotate; Reset
    // and Clear lower the flag.
    emergency_braking_ = true;
}

// Returns the tracker to its state before the first sample: the odometry buffer is emptied as
// well, so Process waits for new odometry and then for a first code.
void QrLoc::Reset() {
    log(common::debug, "QrLoc Reset begin");
    std::unique_lock<std::shared_mutex> lock(rw_lock_);
    robot_state_ = algo::RobotState();
    odom_ = algo::RobotState();
    last_odom_.reset();
    last_qr_.reset();
    prev_qr_result.reset();
    last_optimize_global_to_base_.reset();
    {
        std::lock_guard<std::mutex> reloc(reloc_mutex_);
        reloc_pose_.reset();
    }
    {
        std::lock_guard<std::mutex> buffer(odom_mutex_);
        odom_buffer_.clear();
    }
    qr_result_map.clear();
    prev_qr_and_odom_queue_.clear();
    rotation_track_.clear();
    exception_status_ = 0;
    init_success_ = false;
    lost_distance_ = 0.0;
    obstacle_ = false;
    rotated_ = false;
    emergency_braking_ = false;
    code_type_.clear();
    rotation_slip_ = false;
    log(common::debug, "QrLoc Reset end");
}

// Forgets codes and statuses but keeps init_success_, the odometry and the reference poses, so
// dead reckoning carries on. lost_distance_ is kept too: if it is still over the limit at the
// check in the next step, status 3 comes straight back.
void QrLoc::Clear() {
    log(common::debug, "QrLoc Clear begin");
    std::unique_lock<std::shared_mutex> lock(rw_lock_);
    last_qr_.reset();
    prev_qr_result.reset();
    last_optimize_global_to_base_.reset();
    qr_result_map.clear();
    prev_qr_and_odom_queue_.clear();
    optimize_pose_queue.clear();
    rotation_track_.clear();
    exception_status_ = 0;
    obstacle_ = false;
    code_type_.clear();
    cleared_ = true;
    rotated_ = false;
    emergency_braking_ = false;
    rotation_slip_ = false;
    log(common::debug, "QrLoc Clear end");
}

void QrLoc::ReadStatus(int32_t& status, std::string& type) {
    // Both values are read under one lock, so they belong to the same step.
    std::unique_lock<std::shared_mutex> lock(rw_lock_);
    status = exception_status_;
    type = code_type_;
}

algo::RobotState QrLoc::odomAt(uint64_t stamp, int line) {
    algo::RobotState state;
    uint64_t at = 0;
    uint64_t diff = 0;
    {
        std::lock_guard<std::mutex> buffer(odom_mutex_);
        diff = odom_buffer_.findNearest(stamp, state, at);
    }
    // A distant match is only logged, not refused, so the caller gets the nearest sample however
    // old it is. The line argument serves the log text alone.
    if (diff > 100) {
        log(common::warn,
            "QrLoc 里程计同步异常. diff_time = " + std::to_string(diff) + ", line: " + std::to_string(line), true);
    }
    return state;
}

// Works in a fixed order under the exclusive lock: take the newest odometry, place a waiting code,
// judge stop and turn, check the lost distance, then compute the pose. Later steps rely on values
// set by earlier ones.
void QrLoc::Process() {
    log(common::debug, "QrLoc Process begin");
    std::optional<LearnedCopy> save;
    {
        std::unique_lock<std::shared_mutex> lock(rw_lock_);
        algo::RobotState newest;
        bool empty = false;
        {
            std::lock_guard<std::mutex> buffer(odom_mutex_);
            empty = odom_buffer_.size() == 0;
            if (!empty) newest = odom_buffer_.latestData();
        }
        if (empty) {
            log(common::warn, "QrLoc 等待第一帧里程计数据中...");
            // Leaving here skips everything else, including the lost-code check and the saving,
            // and keeps the last pose and status.
            return;
        }
        // The first sample only sets the reference. Measuring a step from the zeroed odom_ would
        // add the odometry's whole offset to the lost distance.
        if (!last_odom_) {
            odom_ = newest;
            last_odom_ = static_cast<QrPose const&>(newest);
        } else {
            QrPose const step =
                algo::absoluteDifference(static_cast<QrPose const&>(newest), static_cast<QrPose const&>(odom_));
            // Adds up path length, not displacement: 0.3 forward and 0.3 back in separate steps
            // count as 0.6. If no new sample has arrived, the step is zero.
            lost_distance_ += std::hypot(step.x, step.y);
            odom_ = newest;
        }

        // Placed before the checks below so that they judge the state the placement leaves behind.
        if (last_qr_) place();

        if (std::fabs(odom_.vx) < kStillSpeed && std::fabs(odom_.vy) < kStillSpeed) {
            // The two turn limits leave a gap: at 0.01 rad/s the robot counts as stopped, at 0.05
            // as turning on the spot, and at 0.025 neither branch acts, so noise around one limit
            // cannot flip the state.
            if (std::fabs(odom_.w) < kStoppedTurn) {
                if (rotation_slip_) {
                    // Slip seen during a turn is reported only once the robot stands still. The
                    // lost-code check further down can still replace this status with 3 in the
                    // same step.
                    exception_status_ = 2;
                    log(common::error, "QrLoc 旋转时检测到打滑，停车时未检测到二维码，报出打滑异常.", true);
                }
                rotation_track_.clear();
            } else if (std::fabs(odom_.w) > kTurningOnSpot) {
                rotated_ = true;
            }
        }

        double const limit_after = params_.lose_qr_dist_after_rotate;
        // With limits of, say, 1.0 and 0.5, a distance of 0.7 is accepted after plain driving but
        // counts as lost after a turn on the spot or an emergency brake. A distance equal to a
        // limit is still accepted.
        if (lost_distance_ > params_.lose_qr_dist_thres || (rotated_ && lost_distance_ > limit_after) ||
            (emergency_braking_ && lost_distance_ > limit_after)) {
            log(common::error, "QrLoc 丢失二维码的距离超过阈值, 丢失距离: " + std::to_string(lost_distance_));
            exception_status_ = 3;
            // Old codes and the last optimisation are dropped so that they are not combined with
            // codes found after the gap. The reference pose stays, and the pose below is still
            // computed.
            qr_result_map.clear();
            prev_qr_and_odom_queue_.clear();
            prev_qr_result.reset();
            last_optimize_global_to_base_.reset();
        }

        if (!init_success_) {
            log(common::warn, "QrLoc 等待第一帧二维码中...");
            save = commitLearned();
        } else {
            // The motion since the reference odometry, expressed in that reference's frame.
            // last_odom_ always holds a value here because the first sample sets it.
            QrPose const diff = algo::absoluteDifference(static_cast<QrPose const&>(odom_), *last_odom_);
            if ((!qr_result_map.empty() || !prev_qr_and_odom_queue_.empty()) &&
                std::fabs(diff.theta) > kTurnSinceCode) {
                // Only the collected code history is given up after a turn of more than 10
                // degrees; the pose is still derived from the odometry.
                qr_result_map.clear();
                prev_qr_and_odom_queue_.clear();
                log(common::warn, "QrLoc 里程计推算的时候角度变化过大");
            }
            // Composed afresh from the reference in each step, so rounding does not pile up from
            // cycle to cycle. From a reference of (10, 5) facing 90 degrees, one unit straight
            // ahead gives (10, 6). Speed and timestamp are those of the odometry sample.
            robot_state_ = algo::RobotState(algo::absoluteSum(last_global_to_base, diff),
                                            algo::RobotSpeed(odom_.vx, odom_.vy, odom_.w), odom_.timestamp);
            robot_state_.locationType = 0;
            robot_state_.blind_mode = false;
            std::ostringstream text;
            text << "QrLoc robot state: " << static_cast<QrPose const&>(robot_state_) << ", odom: " << odom_
                 << ", diff_pose: " << diff << ", 累计丢失距离: " << lost_distance_;
            log(common::info, text.str());
            save = commitLearned();
        }
    }
    // Called after the lock is released, with the copy taken under it, so odometry intake does not
    // have to wait for the saving.
    saveLearned(save);
}
