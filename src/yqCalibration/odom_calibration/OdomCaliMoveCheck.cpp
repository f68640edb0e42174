// OdomCaliMoveCheck: the odometry move check (command 1818).
#include "yqCalibration/odom_calibration/OdomCaliMoveCheck.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "algo/foundation/points_filter.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCalibration/odom_calibration/base/base_function.h"
#include "yqCalibration/odom_calibration/odom_scan_match.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/tagRobotLasersParams.h"

namespace calibration {
namespace odomcali_movecheck {
namespace {

using MoveCheckPose = algo::orientedpoint<double, double>;
using odom_calibration::CaliLog;

// Drives the robot through a left turn, a right turn and a straight run, and compares the
// displacement seen by the odometry with the one found by scan matching. Callbacks fill the
// odometry delta, the scan queue and the task list under data_mutex_, and Process uses them tick
// by tick. The front of move_queue_ goes from a move to a settle to a measurement, which drops
// both references so that the next move starts from fresh ones. The largest deviation decides the
// outcome when the queue runs empty.
constexpr int kMoveCheckCommand = 1818;
// UpdateOdometry drops samples while location_ is above 110, so storing 111 there freezes the
// odometry without a further flag.
constexpr int kMoveCheckStopped = 111;
// A full turn ends at the heading it began with, so turns are driven towards targets a quarter
// apart, which a wrapped heading can tell from one another.
constexpr double kMoveCheckQuarter = 1.5707963267948966;
constexpr double kMoveCheckDeg = 57.295779513082;
constexpr std::uint64_t kMoveCheckWaitMs = 15000;         // a settle, or the wait for both references
constexpr std::uint64_t kMoveCheckPendingLidarMs = 5000;  // the other lidars' first scans

char const* MoveCheckName() { return "OdomCaliMoveCheck"; }
framework::ModuleImpl* CreateMoveCheck(QString const&) {
    return new OdomCaliMoveCheck(QStringLiteral("OdomCaliMoveCheck"));
}
CalibrationRegistrar const move_check_registrar(&MoveCheckName, &CreateMoveCheck, {kMoveCheckCommand});

std::string MoveCheckPoseText(MoveCheckPose const& p) {
    std::ostringstream text;
    text << p.x << ' ' << p.y << ' ' << p.theta * kMoveCheckDeg;
    return text.str();
}

bool MoveCheckIsMove(int step) { return step == kMoveStraight || step == kMoveTurnLeft || step == kMoveTurnRight; }

}  // namespace

OdomCaliMoveCheck::OdomCaliMoveCheck(QString const& name) : AbstractCalibration(name) {
    auto& reader = common::ConfigReader::instance();
    reader.registerParser(QStringLiteral("OdomCaliMoveCheck"), &ParseParmas);
    // A local object receives the settings, and params_ is replaced only when the read returns 0;
    // otherwise the defaults of 1.0 m and a full turn stay in force.
    OdomCaliMoveCheckParams params;
    if (reader.getConfigByCode(QStringLiteral("OdomCaliMoveCheck"), params) == 0) params_ = params;
    register_interface("odometry", &OdomCaliMoveCheck::UpdateOdometry, this);
    register_interface("laser", &OdomCaliMoveCheck::UpdateLaser, this);
    register_interface("task", &OdomCaliMoveCheck::OnTaskBroadcast, this);
    framework::ModuleImpl::call(YQ_SENDER, "open_loc", false);
    RemoveLocWatcher();
}

OdomCaliMoveCheck::~OdomCaliMoveCheck() {
    // Localization was off for this check only: it comes back however the check ends (the base class
    // puts "loc_state" back on the watchdog).
    framework::ModuleImpl::call(YQ_SENDER, "open_loc", true);
}

void OdomCaliMoveCheck::GetFinishResult(CalibrationFinishType& type, bool& finished) {
    type = finish_type_;
    finished = finish_type_ != CALIBRATION_RUNNING;
}

void OdomCaliMoveCheck::OnTaskBroadcast(stTask const& task) {
    if (task.command != kMoveCheckCommand) return;
    std::lock_guard<std::mutex> lock(data_mutex_);
    queued_tasks_.push_back(task);
}

// The list is swapped out and the lock released before any task is applied, because SetTask locks
// data_mutex_ again and std::mutex is not recursive.
void OdomCaliMoveCheck::ApplyQueuedTasks() {
    std::vector<stTask> tasks;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        tasks.swap(queued_tasks_);
    }
    for (stTask const& task : tasks) SetTask(task);
}

// Accepted sub-commands return early once GetLaser succeeds; the rest falls through to
// CancelCheck. That covers an unknown sub-command, a 999 with no move queued and a failed lidar
// lookup.
void OdomCaliMoveCheck::SetTask(stTask const& task) {
    if (task.command != kMoveCheckCommand || finish_type_ != CALIBRATION_RUNNING) return;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        location_ = task.sub_command;
    }
    CaliLog(common::info, "接受里程计校准移动检测任务 : " + std::to_string(task.sub_command));
    if (task.sub_command == 0) {
        if (move_queue_.empty()) {
            CaliLog(common::info, "左转 + 右转 + 直行");
            move_queue_ = {kMoveTurnLeft, kMoveTurnRight, kMoveStraight};
        } else {
            CaliLog(common::info, "已存在里程计校准移动检测任务");
        }
        if (GetLaser()) return;
    } else if (task.sub_command == 999) {
        if (!move_queue_.empty()) {
            CaliLog(common::info, "输出当前结果");
            move_queue_.front() = kMoveMeasure;
            if (GetLaser()) return;
        } else {
            CaliLog(common::warn, "里程计校准移动检测任务为空");
        }
    }
    CancelCheck();
}

void OdomCaliMoveCheck::CancelCheck() {
    CaliLog(common::warn, "取消任务");
    move_queue_.clear();
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        location_ = kMoveCheckStopped;
        odom_started_ = false;
        laser_started_ = false;
    }
    SetControlSpeed(algo::RobotSpeed());
    CancelTask();
}

void OdomCaliMoveCheck::FailCheck(std::string const& reason) {
    move_queue_.clear();
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        location_ = kMoveCheckStopped;
    }
    Fail(reason);
}

// Picks the first localization lidar with a positive location as the check lidar and lists the
// others at 1 to 8, whose first scans widen the reference. Entries at 2, 1 (localization), 9 and 3
// give check lidar 1 and a waiting list of 2 and 3.
bool OdomCaliMoveCheck::GetLaser() {
    std::vector<laser::tagRobotLasersParams> lasers;
    if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("Laser"), lasers) != 0) {
        CaliLog(common::error, "激光获取失败!!!");
        SendExc(1);
        return false;
    }
    int check_lidar = 0;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        for (auto const& l : lasers) {
            if (l.laserLocation <= 0) continue;
            if (check_lidar == 0 && l.for_localization) {
                check_lidar = l.laserLocation;
                location_ = l.laserLocation;
            } else if (extra_points_.empty() && l.laserLocation <= 8) {
                // Reached only while no extra points exist: a later call must not wait for the
                // other lidars again, because UpdateLaser holds back the check lidar's scans while
                // anything is pending.
                pending_lasers_.emplace(l.laserLocation, false);
            }
        }
        // The check lidar itself is never awaited as another lidar.
        if (check_lidar != 0) pending_lasers_.erase(check_lidar);
    }
    if (check_lidar == 0) {
        CaliLog(common::error, "无法找到用于定位且location > 0的激光参数!!!");
        SendExc(1);
        return false;
    }
    CaliLog(common::info, "激光location :" + std::to_string(check_lidar));
    return true;
}

void OdomCaliMoveCheck::UpdateOdometry(algo::RobotState const& state) {
    std::lock_guard<std::mutex> lock(data_mutex_);
    if (location_ > 110) return;
    MoveCheckPose const pose(state.x, state.y, state.theta);
    if (!odom_started_) {
        odom_started_ = true;
        odom_start_pose_ = pose;
        odom_delta_ = MoveCheckPose(0.0, 0.0, 0.0);
        last_odom_time_ = state.timestamp;
        return;
    }
    if (!MoveCheckSampleDue(last_odom_time_, state.timestamp)) return;
    std::uint64_t const dt = state.timestamp - last_odom_time_;
    odom_delta_ = algo::absoluteDifference(pose, odom_start_pose_);
    // While settling, the time of the last accepted sample stays where it was, so dt grows until
    // it passes 1000 ms. With that sample at 10000, one at 10600 only refreshes the delta and one
    // at 11001 clears settling_.
    if (!settling_) {
        last_odom_time_ = state.timestamp;
    } else if (dt > 1000) {
        settling_ = false;
    }
}

void OdomCaliMoveCheck::UpdateLaser(algo::LaserItemPtr const& scan) {
    if (!scan) return;
    std::lock_guard<std::mutex> lock(data_mutex_);
    // While other lidars are pending, scans of the check lidar are dropped rather than queued, and
    // each awaited lidar gives its first scan once. The laser poses are zeroed alongside, so
    // matching starts from the origin when the wait ends.
    if (pending_lasers_.empty()) {
        if (scan->location == location_) scan_queue_.push(scan);
        return;
    }
    auto const it = pending_lasers_.find(scan->location);
    if (it != pending_lasers_.end()) {
        pending_lasers_.erase(it);
        extra_points_.insert(extra_points_.end(), scan->scan.begin(), scan->scan.end());
    }
    laser_ref_pose_ = MoveCheckPose(0.0, 0.0, 0.0);
    laser_delta_ = MoveCheckPose(0.0, 0.0, 0.0);
}

// Builds the reference as a new item: the scan is rotated by the heading and then shifted, while
// the extra points are added as received. With a pose of (1, 0) and 90 degrees, a point at (2, 0)
// lands at (1, 2).
void OdomCaliMoveCheck::UpdateInitLaser(algo::LaserItemPtr const& scan, MoveCheckPose const& pose) {
    auto item = std::make_shared<algo::LaserItem>();
    item->location = 1;
    item->timestamp = scan->timestamp;
    double const c = std::cos(pose.theta);
    double const s = std::sin(pose.theta);
    item->scan.reserve(scan->scan.size() + extra_points_.size());
    for (auto const& p : scan->scan) item->scan.emplace_back(pose.x + p.x * c - p.y * s, pose.y + p.x * s + p.y * c);
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        item->scan.insert(item->scan.end(), extra_points_.begin(), extra_points_.end());
    }
    reference_scan_ = item;
}

// pose is the starting guess on entry and the match result on return. Empty or null scans skip the
// fit, leave inliers at 0 and so fail the same test as a poor match.
bool OdomCaliMoveCheck::MakeIcp(algo::LaserItemPtr const& reference, algo::LaserItemPtr const& scan,
                                MoveCheckPose& pose) {
    int inliers = 0;
    double residual = 0.0;
    std::size_t points = 0;
    if (reference && scan && !reference->scan.empty() && !scan->scan.empty()) {
        algo::PointList const thinned = algo::VoxelFilterRandomized(scan->scan, 0.01f);
        points = thinned.size();
        icp_matcher_.fit(reference->scan, thinned, pose, false, residual, inliers);
    }
    // All three limits must hold. With 200 thinned points the fixed limit decides and 101 inliers
    // are needed; with 500 points the share decides and 201 are needed.
    if (inliers > 100 && static_cast<double>(inliers) > 0.4 * static_cast<double>(points) && residual < 0.08) {
        return true;
    }
    std::ostringstream text;
    text << "icp failed, inlier_cnt: " << inliers << ", residual: " << residual;
    CaliLog(common::warn, text.str());
    return false;
}

void OdomCaliMoveCheck::LaserToPose(algo::LaserItemPtr const& scan) {
    MoveCheckPose ref;
    MoveCheckPose delta;
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        started = laser_started_;
        ref = laser_ref_pose_;
        delta = laser_delta_;
        // The first scan after a measurement folds the old displacement into the reference pose
        // and restarts the delta at zero, so the laser displacement is counted afresh for the next
        // move, as the odometry's is.
        if (!started) {
            laser_started_ = true;
            laser_ref_pose_ = algo::absoluteSum(laser_ref_pose_, laser_delta_);
            laser_delta_ = MoveCheckPose(0.0, 0.0, 0.0);
            ref = laser_ref_pose_;
        }
    }
    if (!started) {
        last_scan_ = scan;
        UpdateInitLaser(scan, ref);
        return;
    }
    if (last_scan_ && !MoveCheckScanDue(last_scan_->timestamp, scan->timestamp)) return;
    MoveCheckPose guess = algo::absoluteSum(ref, delta);
    if (MakeIcp(reference_scan_, scan, guess)) {
        delta = algo::absoluteDifference(guess, ref);
    } else {
        // When the reference no longer matches, the scan is matched against the last one, starting
        // from no movement. The reference is then rebuilt from the last scan at the old delta,
        // which is why UpdateInitLaser runs before step is added.
        MoveCheckPose step(0.0, 0.0, 0.0);
        if (MakeIcp(last_scan_, scan, step)) {
            UpdateInitLaser(last_scan_, algo::absoluteSum(ref, delta));
            delta = algo::absoluteSum(delta, step);
        }
    }
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        // A reset by another lidar's first scan while this one was matched wins.
        if (laser_started_ && laser_ref_pose_.x == ref.x && laser_ref_pose_.y == ref.y &&
            laser_ref_pose_.theta == ref.theta) {
            laser_delta_ = delta;
        }
    }
    last_scan_ = scan;
}

// Returns true while the step still needs time and false once the target is reached. On arrival it
// sends no speed: between quarter turns the motion goes on, and after the last one the settle step
// sends the zero.
bool OdomCaliMoveCheck::Move(MoveCheckPose const& displacement, int step, double const& target) {
    if (!MoveCheckIsMove(step)) {
        SetControlSpeed(algo::RobotSpeed(0.0, 0.0, 0.0));
        return true;
    }
    if (MoveCheckReached(step, displacement, target)) return false;
    if (step == kMoveStraight) {
        SetControlSpeed(algo::RobotSpeed(kMoveCheckStraightSpeed, 0.0, 0.0));
    } else {
        double const w = step == kMoveTurnLeft ? kMoveCheckTurnSpeed : -kMoveCheckTurnSpeed;
        SetControlSpeed(algo::RobotSpeed(0.0, 0.0, w));
    }
    return true;
}

void OdomCaliMoveCheck::MoveSet() {
    int const step = move_queue_.front();
    if (step == kMoveMeasure) {
        move_queue_.pop_front();
        MoveCheckPose odom;
        MoveCheckPose laser;
        {
            std::lock_guard<std::mutex> lock(data_mutex_);
            // The flags are cleared and the deltas read under one lock. If the flags were cleared
            // earlier, a callback could zero odom_delta_ before it was read.
            odom_started_ = laser_started_ = settling_ = false;
            odom = odom_delta_;
            laser = laser_delta_;
        }
        turn_started_ = false;
        MoveCheckPose const diff = algo::absoluteDifference(laser, odom);
        CaliLog(common::info, "odom : " + MoveCheckPoseText(odom));
        CaliLog(common::info, "laser : " + MoveCheckPoseText(laser));
        CaliLog(common::info, "diff : " + MoveCheckPoseText(diff));
        max_deviation_ = std::max(max_deviation_, MoveCheckDeviation(diff, params_));
        return;
    }
    MoveCheckPose odom;
    bool settling = false;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        odom = odom_delta_;
        settling = settling_;
    }
    if (step == kMoveSettle) {
        SetControlSpeed(algo::RobotSpeed(0.0, 0.0, 0.0));
        if (!settling) move_queue_.front() = kMoveMeasure;
        return;
    }
    if (step == kMoveStraight) {
        if (Move(odom, step, params_.straight_distance)) return;
        std::ostringstream text;
        text << "Move Straight : " << params_.straight_distance << " m";
        CaliLog(common::info, text.str());
        move_queue_.front() = kMoveSettle;
        std::lock_guard<std::mutex> lock(data_mutex_);
        settling_ = true;
        return;
    }
    if (step == kMoveTurnLeft || step == kMoveTurnRight) {
        if (!turn_started_) {
            turn_started_ = true;
            turn_target_ = turn_step_ = step == kMoveTurnLeft ? kMoveCheckQuarter : -kMoveCheckQuarter;
        }
        if (Move(odom, step, turn_target_)) return;
        // The target grows by quarters: 1.571, 3.142, 4.712, 6.283. The small margin makes the
        // fourth the last, because the double 6.2831853 lies just below the float limit 6.2831855
        // and would otherwise lead to a fifth.
        if (std::fabs(turn_target_) + 1e-06 > params_.turn_angle) {
            std::ostringstream text;
            text << "Local Turn : " << params_.turn_angle << " rad";
            CaliLog(common::info, text.str());
            move_queue_.front() = kMoveSettle;
            turn_started_ = false;
            std::lock_guard<std::mutex> lock(data_mutex_);
            settling_ = true;
        } else {
            turn_target_ += turn_step_;
        }
        return;
    }
    // A step of no known kind holds the robot.
    Move(odom, step, 0.0);
}

void OdomCaliMoveCheck::CheckPendingLasers() {
    std::uint64_t const now = CalibNowMs();
    std::lock_guard<std::mutex> lock(data_mutex_);
    if (pending_lasers_.empty()) return;
    // The wait is timed from the first tick that sees a pending lidar. The flag is never cleared,
    // so one window serves the whole check.
    if (!pending_timed_) {
        pending_timed_ = true;
        pending_since_ms_ = now;
    }
    if (now - pending_since_ms_ <= kMoveCheckPendingLidarMs) return;
    CaliLog(common::warn, "其他激光首帧等待超时, 不再等待");
    pending_lasers_.clear();
}

bool OdomCaliMoveCheck::CheckBounds() {
    std::uint64_t const now = CalibNowMs();
    // The step being bounded: the front step, or 0 while the references are awaited.
    int const step = move_queue_.empty() ? -1 : move_queue_.front();
    // A change of step restarts the clock. Two moves of the queue cannot share one, since a
    // settle, a measurement or the wait for references lies between them.
    if (step != bounded_step_) {
        bounded_step_ = step;
        step_since_ms_ = now;
    }
    if (step <= 0 || step == kMoveMeasure) return true;
    if (now - step_since_ms_ <= MoveCheckStepLimitMs(step, params_)) return true;
    FailCheck(MoveCheckIsMove(step) ? "里程计校准移动检测运动超时, 检测失败" : "里程计校准移动检测等待超时, 检测失败");
    return false;
}

void OdomCaliMoveCheck::Process() {
    // Tasks are applied before anything moves, so a cancel received since the last tick takes
    // effect before a further speed is computed.
    ApplyQueuedTasks();
    if (finish_type_ != CALIBRATION_RUNNING) return;
    CheckPendingLasers();
    std::deque<algo::LaserItemPtr> scans;
    bool references = false;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        scans.swap(scan_queue_.data);
    }
    for (auto const& scan : scans) LaserToPose(scan);
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        references = odom_started_ && laser_started_;
    }
    if (!move_queue_.empty() && !references) {
        // Waiting for the references is bounded like a settle.
        if (bounded_step_ != 0) {
            bounded_step_ = 0;
            step_since_ms_ = CalibNowMs();
        }
        if (CalibNowMs() - step_since_ms_ > kMoveCheckWaitMs) {
            FailCheck("里程计校准移动检测等待数据超时, 检测失败");
            return;
        }
    } else if (!CheckBounds()) {
        return;
    }
    if (!move_queue_.empty() && references) {
        MoveSet();
        return;
    }
    // Reached with an empty queue or with references still missing; in the second case the robot
    // is held still and the check goes on at the next tick.
    SetControlSpeed(algo::RobotSpeed(0.0, 0.0, 0.0));
    if (!move_queue_.empty()) return;
    CaliLog(common::info, "最大绝对误差 : " + std::to_string(max_deviation_));
    if (max_deviation_ > kMoveCheckMaxDeviation) {
        CaliLog(common::warn, "里程计定位和激光icp相差较大");
        SendExc(1);
        finish_type_ = CALIBRATION_FAILED;
        return;
    }
    finish_type_ = CALIBRATION_SUCCESS;
}

}  // namespace odomcali_movecheck
}  // namespace calibration
