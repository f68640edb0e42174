// Laser odometry of the localization module: frame intake, dead reckoning with the module's hop test,
// the one- and two-lidar steps, the local-grid rebuild, the merged scan and the static masks.
#include "algo/localization/laser_odom.h"

#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "algo/localization/loc_cb_log.h"
#include "algo/localization/odom_hop.h"
#include "algo/localization/utils_slam.h"

namespace algo {

namespace {
using Clock = std::chrono::steady_clock;

// Whole milliseconds since t0 (microseconds divided by 1000, truncated).
double msSince(Clock::time_point t0) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count() / 1000);
}

ScanWithStatic scanOf(int code, std::vector<point<double>> const& points, std::vector<int> const& static_index) {
    ScanWithStatic s;
    s.location = code;
    s.points = points;
    s.static_flags = staticFlags(static_index, points.size());
    return s;
}

bool finitePose(RobotState const& s) { return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.theta); }
}  // namespace

// Starts from all zeros, so duplicates do no harm: with n = 4 the indices {1, 3, 3, 7, -1} give
// {0, 1, 0, 1}. The sign test must come first, since a negative int cast to size_t becomes a huge
// number.
std::vector<int> staticFlags(std::vector<int> const& static_index, std::size_t n) {
    std::vector<int> flags(n, 0);
    for (int i : static_index) {
        if (i >= 0 && static_cast<std::size_t>(i) < n) flags[static_cast<std::size_t>(i)] = 1;
    }
    return flags;
}

LaserOdom::LaserOdom(common::CommonCbFunctions const& functions)
    : functions_(functions), core_(std::make_unique<shared::LaserOdom>(toLogFunctions(functions))) {}

LaserOdom::~LaserOdom() = default;

void LaserOdom::log(common::LogLevel level, std::string const& text) const {
    if (functions_.logout_str_proc != nullptr) functions_.logout_str_proc(functions_.log_tag, level, text);
}

// Keeps the pointer, and the core reads from it during this call, so it must not be null. step and
// staticMask read their thresholds through it again on later frames.
void LaserOdom::setParams(tagRobotLocalizationParams* params) { core_->SetParams(params); }

void LaserOdom::setLaserFrame(bool variety, Points const& scan, std::vector<int> const& static_index,
                              Points const& icp_points, Points const& icp_normals, RobotState const& odom,
                              std::string const& time) {
    MergeScan merged;
    merged.points = scan;
    merged.icp_points = icp_points;
    merged.icp_normals = icp_normals;
    takeFrame(variety, {scanOf(kPrimeLidarCode, scan, static_index)}, std::move(merged), odom, time, false);
}

void LaserOdom::setLaserFrame(bool variety, Points const& prime_scan, std::vector<int> const& prime_static_index,
                              Points const& prime_icp_points, Points const& prime_icp_normals, Points const& aux_scan,
                              std::vector<int> const& aux_static_index, Points const& aux_icp_points,
                              Points const& aux_icp_normals, RobotState const& odom, std::string const& time) {
    MergeScan merged;
    // Prime entries come first in all three merged lists. ICP points and normals must be joined in
    // the same order, since normal i belongs to point i: after 300 prime ICP points, the first
    // auxiliary point and its normal both land at index 300.
    merged.points = prime_scan;
    merged.points.insert(merged.points.end(), aux_scan.begin(), aux_scan.end());
    merged.icp_points = prime_icp_points;
    merged.icp_points.insert(merged.icp_points.end(), aux_icp_points.begin(), aux_icp_points.end());
    merged.icp_normals = prime_icp_normals;
    merged.icp_normals.insert(merged.icp_normals.end(), aux_icp_normals.begin(), aux_icp_normals.end());
    takeFrame(variety,
              {scanOf(kPrimeLidarCode, prime_scan, prime_static_index),
               scanOf(kAuxiliaryLidarCode, aux_scan, aux_static_index)},
              std::move(merged), odom, time, true);
}

// The first finite frame only initialises; a later one shifts current to previous, predicts the
// pose and runs step unless the odometry hardly moved. The flag two only selects the insertion
// rule and the log texts in step.
void LaserOdom::takeFrame(bool variety, std::vector<ScanWithStatic> scans, MergeScan scan, RobotState const& odom,
                          std::string const& time, bool two) {
    shared::LaserOdom& c = *core_;
    // A non-finite odometry pose would poison the pose, the local grid and the cloud for good.
    if (!finitePose(odom)) {
        std::ostringstream os;
        os << "Invalid odometry, frame " << time << " dropped: " << odom.x << " " << odom.y << " " << odom.theta;
        log(common::error, os.str());
        return;
    }
    c.update_ms_ = c.coarse_ms_ = c.per_step_ms_ = c.cloud_ms_ = c.lodom_ms_ = 0.0;
    motion_ = Pose();
    if (!c.initialized_) {
        // Init stores the odometry as pre_odom_ only, so cur_odom_ is set here. The result flags
        // stay false after this frame, because nothing was matched.
        c.cur_odom_ = odom;
        c.Init(variety, scans, scan, Pose(odom.x, odom.y, odom.theta), odom, time);
        c.initialized_ = true;
        return;
    }
    // Has to be saved before deadReckoning, which overwrites cur_pose_ with a prediction built on
    // pre_pose_. Likewise the old scan is copied before the new one is moved in.
    c.pre_pose_ = c.cur_pose_;
    c.pre_scan_ = c.cur_scan_;
    c.laser_variety_ = variety;
    c.frame_name_ = time;
    c.scans_ = std::move(scans);
    c.cur_scan_ = std::move(scan);
    c.cur_odom_ = odom;
    if (deadReckoning()) {
        step(two);
        return;
    }
    // Without a step the flags report success and the differences zero, not an older frame's
    // values. cur_pose_ still carries the small odometry motion, while motion_ stays zero.
    c.coarse_ok_ = c.per_step_ok_ = c.cloud_ok_ = true;
    c.coarse_dist_diff_ = c.coarse_angle_diff_ = c.per_step_dist_diff_ = c.per_step_angle_diff_ = 0.0;
}

bool LaserOdom::deadReckoning() {
    shared::LaserOdom& c = *core_;
    // The flag passed in describes the stamps of the step before. It is refreshed after the call
    // but before pre_odom_ is overwritten, since comparing cur_odom_ with itself would give false
    // every time.
    c.odom_hop_ = judgeOdomHop(c.pre_odom_, c.cur_odom_, c.odom_motion_, odom_stamps_run_);
    odom_stamps_run_ = c.cur_odom_.timestamp > c.pre_odom_.timestamp;
    c.pre_odom_ = c.cur_odom_;
    // The copy keeps the measured motion after a hop clears odom_motion_. A hop of 0.8 m thus
    // predicts cur_pose_ = pre_pose_, yet passes the small-motion test below with 0.8 and still
    // gets its matching step.
    Pose const m = c.odom_motion_;
    if (c.odom_hop_) {
        std::ostringstream os;
        os << "Motion odom " << m.x << " " << m.y << " " << m.theta << " is too large. This might cause error";
        log(common::info, os.str());
        c.odom_motion_ = Pose();
    }
    c.cur_pose_ = absoluteSum(c.pre_pose_, c.odom_motion_);
    if (std::hypot(m.x, m.y) < 0.005 && std::fabs(m.theta) < 0.005) {
        log(common::info, "Odom motion is small, skip laser odom");
        return false;
    }
    return true;
}

bool LaserOdom::coarseMatch(Points const& points) { return core_->CoarseMatch(points); }
bool LaserOdom::perStepIcp() { return core_->PerStepIcp(); }
bool LaserOdom::cloudIcp() { return core_->CloudIcp(); }

// Starts the local grid and the cloud again from the current frame at cur_pose_. The arguments are
// the core's own members, which Init assigns to themselves; it also zeroes the failure count and
// sets the three result flags to false.
void LaserOdom::reinit() {
    shared::LaserOdom& c = *core_;
    c.Init(c.laser_variety_, c.scans_, c.cur_scan_, c.cur_pose_, c.cur_odom_, c.frame_name_);
    ++reinit_cnt_;
}

void LaserOdom::processSingle() { step(false); }
void LaserOdom::processDouble() { step(true); }

void LaserOdom::step(bool two) {
    shared::LaserOdom& c = *core_;
    auto const t0 = Clock::now();
    auto announce = [this](char const* text) {
        std::cout << text << std::endl;
        log(common::info, text);
    };
    if (!coarseMatch(c.cur_scan_.points)) {
        Pose const dead_reckoning = c.odom_motion_;
        reinit();
        motion_ = dead_reckoning;
        announce(two ? "coarseMatch fail. Reinit laser odom" : "coarseMatch fail, Reinit laser odom");
    } else {
        // The return value is not used: the cloud stage runs whether or not this one succeeded.
        perStepIcp();
        if (!cloudIcp()) {
            int const before = c.cloud_fail_cnt_;
            c.cloud_fail_cnt_ = before + 1;
            motion_ = absoluteDifference(c.cur_pose_, c.pre_pose_);
            // before is the count without this failure: the 11th failure in a row sees 10 and goes
            // on, the 12th sees 11 and restarts, and Init sets the count back to 0.
            if (before > 10) {
                reinit();
                announce(two ? "Too many fails. Reinit laser odom" : "Too many cloudIcp fails. Reinit laser odom");
            }
        } else {
            c.cloud_fail_cnt_ = 0;
            motion_ = absoluteDifference(c.cur_pose_, c.pre_pose_);
            // Reaching either limit is enough. A hop has zeroed odom_motion_, so with one lidar
            // and positive limits such a frame is not inserted; with two lidars the matched motion
            // can still insert it.
            Pose const decide = two ? motion_ : c.odom_motion_;
            if (std::hypot(decide.x, decide.y) >= c.params_->motion_update_dist ||
                std::fabs(decide.theta) >= c.params_->motion_update_angle) {
                auto const tu = Clock::now();
                c.InsertFrame(c.cloud_scan_, c.cur_pose_, c.scans_);
                c.update_ms_ = msSince(tu);
            }
        }
    }
    c.lodom_ms_ = msSince(t0);
    std::ostringstream os;
    // Three significant digits, not three decimals, for the numbers in this line: a pose x of
    // 12.345 is printed as 12.3.
    os << std::setprecision(3) << "LODOM takes: " << c.lodom_ms_ << " coarse: " << c.coarse_ms_
       << " per step: " << c.per_step_ms_ << " cloud: " << c.cloud_ms_ << " update: " << c.update_ms_
       << " pose: " << c.cur_pose_.x << " " << c.cur_pose_.y << " " << c.cur_pose_.theta << " motion: " << motion_.x
       << " " << motion_.y << " " << motion_.theta;
    log(common::debug, os.str());
}

void LaserOdom::resetTempMapSingle(Pose const& pose) { core_->ResetTempMap(pose); }
void LaserOdom::resetTempMapDouble(Pose const& pose) { core_->ResetTempMap(pose); }

LaserOdom::Points LaserOdom::getMergedScanDouble(int frames) const { return core_->GetMergedScan(frames); }

std::vector<bool> LaserOdom::staticMask(std::size_t lidar) const {
    shared::LaserOdom const& c = *core_;
    std::vector<bool> mask;
    // An auxiliary request in one-lidar mode, or a call before the first frame or before
    // setParams, gives an empty mask, so a caller must check the size before indexing.
    if (lidar >= c.scans_.size() || c.params_ == nullptr) return mask;
    // The local grid lives in the odometry frame, so the points are moved by the current pose
    // before their cells are looked up. The flags keep the order of the scan.
    Points const world = shared::transformFrame(c.scans_[lidar].points, c.cur_pose_);
    mask.reserve(world.size());
    for (auto const& p : world) mask.push_back(!dynamicPoint(p, c.temp_map_, c.params_->static_grid_thres));
    return mask;
}

std::vector<bool> LaserOdom::getStaticPrimeIndex() const { return staticMask(0); }
std::vector<bool> LaserOdom::getStaticAuxiliaryIndex() const { return staticMask(1); }

void LaserOdom::show(Points const& points, Points const& icp_points, int wait, bool video_only) {
    core_->Show(points, icp_points, wait, video_only);
}

shared::LaserOdomFrame LaserOdom::makeFrame(std::string const& name, uint64_t timestamp) const {
    return core_->MakeFrame(name, timestamp);
}

}  // namespace algo
