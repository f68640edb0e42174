// ImpYqMaze's 100 ms step: the automatic relocalization after a restart, the "autoReloc" record, and
// the pure-odometry pose of mode -1. Runs on the timer's thread and never waits: the pose-weight answer
// and the pause before relocalizing are states checked at every step against the injected clock.

#include <cmath>
#include <sstream>

#include "JsonMaker/JsonMaker.h"
#include "yqCommon/LocationStatus.h"
#include "yqFramework/Sender.h"
#include "yqMaze/ImpYqMaze.h"

namespace {

constexpr char const* kAutoRelocKey = "autoReloc";
constexpr char const* kRelocPoseSet = "RELOC_POSE_SET";
constexpr char const* kRelocPoseAuto = "RELOC_POSE_AUTO_RELOC";
// The counter is tested after it is taken and before the query, so counts 0 to 20 each ask once:
// 21 queries, about two seconds of 100 ms steps, before the step settles for recording only.
constexpr int kMaxReadSteps = 20;
constexpr double kRelocCovXY = 0.35;
constexpr double kRelocCovTheta = 0.209439510239316;

// Joins the values with single spaces for log lines; an empty list gives an empty string. The
// stream keeps its default six significant digits, so 123456.789 is logged as 123457: fit for
// reading, not for storing a pose.
std::string numbers(std::initializer_list<double> values) {
    std::ostringstream out;
    bool first = true;
    for (double v : values) {
        if (!first) out << ' ';
        out << v;
        first = false;
    }
    return out.str();
}

}  // namespace

// AutoReloc() runs in every mode, and its early returns end only its own part, so pure odometry
// still gets its turn in the same step.
void ImpYqMaze::Process() {
    AutoReloc();
    uint64_t const t = now();
    if (loc_params_.mode == -1) MainProcessPureOdom(t);
}

// One pass of the state machine. Read may fall through into the switch, so a record that arrives
// is decided on in the same step; the other states do one piece of work and return. Record is the
// final state: nothing here leaves it, so at most one automatic relocalization is sent per module
// object.
void ImpYqMaze::AutoReloc() {
    uint64_t const t = now();
    if (auto_state_ == AutoState::Read) {
        int const n = first_come_cnt_++;
        if (n > kMaxReadSteps) {
            auto_state_ = AutoState::Record;
            return;
        }
        std::string value;
        // The bus call fills value and status through its arguments. Starting from 0 keeps an
        // unanswered call apart from the answers 1, 2 and 3.
        int status = 0;
        framework::ModuleImpl::call(YQ_SENDER, "DB_Get_Data", std::string(kAutoRelocKey), value, status);
        if (status == 1) {
            tagHistoryLocInfo info;
            std::string why;
            if (!JsonMaker::Maker::JsonToObject(info, value, {}, &why)) {
                // What could be read stays; a record without its weight stops at the weight check.
                log(common::warn, "autoReloc record unreadable (" + why + "): " + value.substr(0, 200));
            }
            history_info_ = info;
            auto_state_ = AutoState::Decide;
            log(common::debug, "get autoReloc " + numbers({info.loc_pose.x, info.loc_pose.y, info.loc_pose.theta}));
            log(common::debug,
                "Auto reloc info: " + numbers({info.loc_pose.x, info.loc_pose.y, info.loc_pose.theta, info.odom_pose.x,
                                               info.odom_pose.y, info.odom_pose.theta, info.weight}));
        } else if (status == 2) {
            // Not ready also uses up one of the read attempts, because the counter has already
            // moved.
            log(common::debug, "Crate not ready");
            return;
        } else if (status == 3) {
            log(common::debug, "can not get autoReloc");
            auto_state_ = AutoState::Record;
        } else {
            AutoRelocRecord(t);  // nobody answered: ask again next step
            return;
        }
    }
    switch (auto_state_) {
        case AutoState::Decide:
            AutoRelocDecide(t);
            return;
        case AutoState::WaitWeight: {
            double weight = 0.0;
            // The answer is looked at before the deadline, so one that arrives just as the time
            // runs out still counts. Without an answer the weight is taken as 0.0.
            if (weight_query_buffer_.getAndClear(weight)) {
                log(common::info, "end get query weight:" + numbers({weight}));
                AutoRelocWeighed(weight, t);
            } else if (t >= auto_deadline_) {
                log(common::info, "error get weight!!! ");
                AutoRelocWeighed(0.0, t);
            }
            return;
        }
        case AutoState::Pause: {
            if (t < auto_deadline_) return;
            // The state moves on before the request is sent, so the next step cannot send it
            // again.
            auto_state_ = AutoState::Record;
            algo::RobotPoseWithCov candidate;
            candidate.x = history_info_.loc_pose.x;
            candidate.y = history_info_.loc_pose.y;
            candidate.theta = history_info_.loc_pose.theta;
            // Only a RELOC_POSE_SET candidate whose stored weight differs from 1 gets -1 in its
            // three covariance entries. With weight 0.8 it carries -1, -1, -1; with weight 1, or
            // under the other name, it carries 0.35, 0.35 and about 0.209.
            bool const unsure = auto_reloc_name_ == kRelocPoseSet && std::fabs(history_info_.weight - 1.0) >= 1e-8;
            candidate.cov[0] = unsure ? -1.0 : kRelocCovXY;
            candidate.cov[1] = unsure ? -1.0 : kRelocCovXY;
            candidate.cov[2] = unsure ? -1.0 : kRelocCovTheta;
            SendRelocPose(auto_reloc_name_, {candidate});
            return;
        }
        case AutoState::Record:
            AutoRelocRecord(t);
            return;
        // Not reached: the block above either leaves Read or returns. It keeps the switch complete
        // over the enum.
        case AutoState::Read:
            return;
    }
}

void ImpYqMaze::AutoRelocDecide(uint64_t t) {
    if (history_info_.weight <= 0.001) {
        auto_state_ = AutoState::Record;
        log(common::info, "history weight is too small skip auto reloc!");
        return;
    }
    if (!has_handle_.load()) return;  // decided once the SDK is there
    Pose2d odom;
    {
        std::lock_guard<std::mutex> lock(odom_mutex_);
        odom = Pose2d(odom_state_.x, odom_state_.y, odom_state_.theta);
    }
    // Motion between the odometry stored with the record and the odometry now. A difference of
    // (0.03, 0.04, 0) gives moved = 0.05 and the name RELOC_POSE_SET; (0.2, 0.1, 0) gives about
    // 0.22 and RELOC_POSE_AUTO_RELOC, still under the 0.35 limit below.
    Pose2d const diff = maze::PoseDiff(history_info_.odom_pose, odom);
    log(common::debug, "autoReloc, diff_odom: " + numbers({diff.x, diff.y, diff.theta}));
    double const moved = std::hypot(diff.x, diff.y);
    if (moved < 0.1 && std::fabs(diff.theta) < 0.0524) {
        auto_reloc_name_ = kRelocPoseSet;
        log(common::info, "auto reloc, diff odom is small");
    } else {
        auto_reloc_name_ = kRelocPoseAuto;
        log(common::info, "auto reloc,diff odom is large");
    }
    Pose2d tested = history_info_.loc_pose;
    // Near-zero odometry skips the motion limit, and the stored pose is weighed unshifted. With
    // stored odometry (5, 0, 0) and current (0, 0, 0), moved is 5, yet the relocalization goes on.
    bool const atOrigin = std::fabs(odom.x) <= 0.1 && std::fabs(odom.y) <= 0.1 && std::fabs(odom.theta) <= 0.05;
    if (!atOrigin) {
        if (moved > 0.35 || std::fabs(diff.theta) > 0.17453292519943) {
            log(common::info, "odom change is too max skip auto reloc");
            auto_state_ = AutoState::Record;
            return;
        }
        // Carries the stored pose along by the motion since: (10, 5, 0) with a difference of (0.2,
        // 0, 0) is weighed at (10.2, 5, 0).
        tested = algo::absoluteSum(history_info_.loc_pose, diff);
    }
    auto_weighed_origin_ = atOrigin;
    double const h = history_info_.weight;
    if (std::fabs(h - 1.0) < 1e-8) {
        // A visual pose's weight is not compared: no need to ask the SDK.
        log(common::info, "跳过视觉位姿的权重校验.");
        AutoRelocWeighed(1.0, t);
        return;
    }
    SendPoseWeightQuery(tested);
    // The handle may have been destroyed since the check above, in which case no query went out.
    // Weight 0.0 settles it now instead of waiting out the full 20 seconds.
    if (!has_handle_.load()) {
        AutoRelocWeighed(0.0, t);
        return;
    }
    auto_deadline_ = t + kWeightWaitMs;
    auto_state_ = AutoState::WaitWeight;
}

void ImpYqMaze::SendPoseWeightQuery(Pose2d const& pose) {
    log(common::info, "start get test weight:" + numbers({pose.x, pose.y, pose.theta}));
    YqPose const record = maze::TransPose2sdk(pose);
    std::shared_lock<std::shared_mutex> lock(sdk_mutex_);
    // Tested again under the lock, since the handle is destroyed only under the exclusive one and
    // stays valid while this shared lock is held.
    if (sdk_handler_ == nullptr) return;
    double stale = 0.0;
    // Emptied before the query, so an answer left from earlier is not taken for this one. Doing it
    // afterwards could throw away a quick reply.
    weight_query_buffer_.getAndClear(stale);
    // 15 is the character count of kWeightQueryName; the two must change together.
    sources_.sdk.query_pose_weight(sdk_handler_, kWeightQueryName, 15, &record);
}

void ImpYqMaze::AutoRelocWeighed(double w, uint64_t t) {
    double const h = history_info_.weight;
    log(common::debug, "current weight: " + numbers({w}) + ", history weight: " + numbers({h}));
    // This only logs; IsNearWeight alone decides whether the relocalization goes on.
    if (maze::IsVisualWeight(w, h)) log(common::info, "跳过视觉位姿的权重校验.");
    if (!maze::IsNearWeight(w, h)) {
        log(common::info, auto_weighed_origin_ ? "history_info.loc_pose not match skip auto reloc!"
                                               : "suggest_pose not match skip auto reloc!");
        auto_state_ = AutoState::Record;
        return;
    }
    log(common::info, "To Auto reloc Flag:" + auto_reloc_name_);
    auto_deadline_ = t + kAutoRelocPauseMs;
    auto_state_ = AutoState::Pause;
}

void ImpYqMaze::AutoRelocRecord(uint64_t t) {
    if (!global_loc_done_.load()) return;
    // Writes are more than 2000 ms apart: after one at 10000, a step at 12000 returns and one at
    // 12100 writes. If the clock was set back, the second condition lets the write through at
    // once.
    if (t - last_record_time_ <= 2000 && t >= last_record_time_) return;
    // Set before the text is built, so a failed attempt also waits out the interval.
    last_record_time_ = t;
    tagHistoryLocInfo info;
    {
        std::lock_guard<std::mutex> lock(odom_mutex_);
        // Both poses are copied under one lock, so no update slips between them; a later start
        // measures its motion against this pair.
        info.loc_pose = loc_state_;
        info.odom_pose = Pose2d(odom_state_.x, odom_state_.y, odom_state_.theta);
    }
    info.weight = loc_state_weight_.load();
    std::string const text = info.GetStrFromObject();
    if (text.empty()) {
        log(common::error, "Record AutoReloc: pose not writable");
        return;
    }
    uint64_t const t0 = now();
    framework::ModuleImpl::call(YQ_SENDER, "DB_Save_Data", std::string(kAutoRelocKey), text, true);
    uint64_t const took = now() - t0;
    if (took > 5) log(common::error, "Record AutoReloc: " + std::to_string(took));
}

// Returns true when a pose was published. Both mutexes are released before the bus calls, which
// work on copies, so a handler that calls back into the module can take them.
bool ImpYqMaze::MainProcessPureOdom(uint64_t) {
    std::deque<std::pair<uint64_t, algo::RobotState>> history;
    {
        std::lock_guard<std::mutex> lock(odom_mutex_);
        history = odom_history_;
    }
    // Leaves before the ready flag is cleared, so a relocalization task that comes ahead of the
    // first odometry sample stays pending.
    if (history.empty()) return false;
    std::vector<algo::RobotPoseWithCov> poses;
    bool ready = false;
    std::string task_id;
    {
        std::lock_guard<std::mutex> lock(reloc_mutex_);
        poses = reloc_poses_;
        ready = reloc_poses_ready_;
        // Read and cleared under the same lock, so each request is taken once and a newer one is
        // not lost.
        reloc_poses_ready_ = false;
        task_id = reloc_task_id_;
    }
    algo::RobotState const& latest = history.back().second;
    // Anchors the tracking: the first candidate is tied to the newest odometry sample. This does
    // not depend on enable_, which gates only the tracking below.
    if (ready && !poses.empty()) {
        pure_odom_ready_ = true;
        first_odom_ = latest;
        pure_odom_state_.x = poses[0].x;
        pure_odom_state_.y = poses[0].y;
        pure_odom_state_.theta = poses[0].theta;
        first_pose_ = Pose2d(poses[0].x, poses[0].y, poses[0].theta);
        framework::ModuleImpl::call(YQ_SENDER, "loc_state", pure_odom_state_);
        framework::ModuleImpl::call(YQ_SENDER, "location_flag", common::LOCATED);
        framework::ModuleImpl::call(YQ_SENDER, "task_result", 1, 0, task_id);
        framework::ModuleImpl::call(YQ_SENDER, "feed_dog", std::string("loc_state"));
        log(common::info, "Reloc at: " + numbers({first_pose_.x, first_pose_.y, first_pose_.theta}) + ", first odom: " +
                              numbers({first_odom_.x, first_odom_.y, first_odom_.theta, first_odom_.vx, first_odom_.vy,
                                       first_odom_.w}));
        return true;
    }
    if (!pure_odom_ready_ || !enable_.load()) return false;
    // Computed from the anchor each time rather than summed step by step, so a skipped step loses
    // no motion. With anchor odometry (1, 0, 0), anchor pose (10, 5, 0) and latest odometry (1.5,
    // 0, 0), the published pose is (10.5, 5, 0).
    Pose2d const diff = maze::PoseDiff(Pose2d(first_odom_.x, first_odom_.y, first_odom_.theta),
                                       Pose2d(latest.x, latest.y, latest.theta));
    Pose2d const cur = algo::absoluteSum(first_pose_, diff);
    pure_odom_state_ = algo::RobotState(cur, algo::RobotSpeed(latest.vx, latest.vy, latest.w), latest.timestamp);
    pure_odom_state_.locationType = 0;
    pure_odom_state_.blind_mode = false;
    framework::ModuleImpl::call(YQ_SENDER, "loc_state", pure_odom_state_);
    framework::ModuleImpl::call(YQ_SENDER, "feed_dog", std::string("loc_state"));
    log(common::info, "cur pose: " + numbers({cur.x, cur.y, cur.theta}) + ", odom pose: " +
                          numbers({latest.x, latest.y, latest.theta}) + ", " + std::to_string(latest.timestamp));
    return true;
}
