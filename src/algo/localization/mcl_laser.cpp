// Monte-Carlo localization: construction and set-up, shared small operations, the start of
// laser-odometry tracking, map set-up, the health check, the debug views and the per-frame driver.
#include "algo/localization/mcl_laser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "algo/foundation/angle_units.h"
#include "algo/foundation/cv_viewer_compact.h"
#include "algo/foundation/file_funtions.h"
#include "algo/foundation/simple_icp.h"
#include "algo/foundation/tic_toc.h"
#include "algo/foundation/utils_cv_show.h"
#include "algo/localization/debug_output.h"
#include "algo/localization/utils_loc.h"

YQ_ALGO_FILTER_BEGIN

namespace {
using Clock = std::chrono::steady_clock;

// The states that carry the pose on from the last frame's: laser-odometry, pose and blind tracking.
bool isTracking(MonteCarloLocalization::eLocalState s) {
    return s == MonteCarloLocalization::LASER_ODOM || s == MonteCarloLocalization::POSE_TRACKING ||
           s == MonteCarloLocalization::BLIND_TRACKING;
}
}  // namespace

MonteCarloLocalization::MonteCarloLocalization(common::CommonLogFunctions const& functions)
    : log_(functions), observer_(functions) {}

MonteCarloLocalization::~MonteCarloLocalization() = default;

void MonteCarloLocalization::log(common::LogLevel level, std::string const& text) const {
    common::logMessage(log_, level, text);
}

int MonteCarloLocalization::SetParams(tagRobotLocalizationParams* params) {
    params_ = params;
    // The lateral motion noise divides by y_noise_scale: a zero or non-finite setting would make every
    // particle's noise infinite or NaN, so it is refused and the value in use stays.
    double const scale = params_->y_noise_scale;
    if (std::isfinite(scale) && scale != 0.0) {
        y_noise_scale_ = scale;
    } else {
        std::ostringstream os;
        os << "MCL SetParams: y_noise_scale refused: " << scale << " (must be finite and not 0), keeping "
           << y_noise_scale_;
        log(common::error, os.str());
    }
    map_polish_ = params_->map_polish;
    return init();
}

int MonteCarloLocalization::init() {
    // The domain spans the whole square in x and in y, so the first particles cover it (not one line).
    Pose const lower(-10.0, -10.0, -M_PI);
    Pose const upper(10.0, 10.0, M_PI);
    setParticleDomain(lower, upper);
    setInitParticleNum(2000);
    setSampleNum(global_particle_num_, params_->min_particle_num);
    // The first fill takes the stated initial number; a box-volume count over this domain would be
    // hundreds of thousands of particles.
    if (particle_set_.empty()) {
        Range<Pose> domain{lower, upper};
        resetParticleSet(getInitParticleNum(), domain);
    }
    pf_init_ok_ = ParticleFilter2D::init();
    observer_.seg_weight_thres_ = params_->seg_weight_thres;
    observer_.min_seg_num_ = params_->min_seg_num;
    observer_.min_seg_variety_ = params_->min_seg_variety;
    observer_.sample_step_ = 2;
    observer_.use_perspective_ = params_->use_perspective != 0;
    observer_.perspective_range_ = 3.0;
    observer_.ray_len_ = 0.25;
    observer_.laser_install_poses_ = params_->laser_install_pose_map;
    log(common::info, "MCL init done.");
    auto const& p = *params_;
    std::ostringstream os;
    os << "laser_pose: " << p.laser_install_pose.x << " " << p.laser_install_pose.y << " " << p.laser_install_pose.theta
       << "\n"
       << "max_use_range: " << p.max_use_range << "\n"
       << "min_use_range: " << p.min_use_range << "\n"
       << "mode: " << p.mode << "\n"
       << "vision_enable: " << p.vision_enable << "\n"
       << "out_vedio: " << p.out_video << "\n"
       << "out_video_segs: " << p.out_video_segs << "\n"
       << "out_video_laser_odom: " << p.out_video_laser_odom << "\n"
       << "consist_thres: " << p.consist_thres << "\n"
       << "motion_noise_dist: " << p.motion_noise_dist << "\n"
       << "motion_noise_angle: " << p.motion_noise_angle << "\n"
       << "min_particle_num: " << p.min_particle_num << "\n"
       << "trust_weight_global: " << p.trust_weight_global << "\n"
       << "min_multiposes_weight: " << p.min_multiposes_weight << "\n"
       << "laser_odom_dist: " << p.laser_odom_dist << "\n"
       << "laser_odom_angle: " << p.laser_odom_angle << "\n"
       << "laser_odom_noise_dist: " << p.laser_odom_noise_dist << "\n"
       << "laser_odom_noise_angle: " << p.laser_odom_noise_angle << "\n"
       << "seg_weight_thres: " << p.seg_weight_thres << "\n"
       << "min_seg_num: " << p.min_seg_num << "\n"
       << "min_seg_variety: " << p.min_seg_variety << "\n"
       << "min_noise_icp_fail_dist: " << p.min_noise_icp_fail_dist << "\n"
       << "min_noise_icp_fail_theta: " << p.min_noise_icp_fail_theta << "\n"
       << "min_noise_icp_dist: " << p.min_noise_icp_dist << "\n"
       << "min_noise_icp_theta: " << p.min_noise_icp_theta << "\n"
       << "skip_pose_optimize: " << p.skip_pose_optimize << "\n"
       << "min_split_point: " << p.min_split_point << "\n"
       << "dist_thres: " << p.dist_thres << "\n"
       << "max_neighbor_dist: " << p.max_neighbor_dist << "\n"
       << "min_keep_len: " << p.min_keep_len << "\n"
       << "max_keep_len: " << p.max_keep_len << "\n"
       << "initial_local_map_frame_cnt: " << p.initial_local_map_frame_cnt << "\n"
       << "initial_laser_odom_weight_thres: " << p.initial_laser_odom_weight_thres << "\n"
       << "update_local_map_dist: " << p.update_local_map_dist << "\n"
       << "skip_coarse_weight: " << p.skip_coarse_weight << "\n"
       << "static_grid_thres: " << p.static_grid_thres << "\n"
       << "icp_diff: " << p.icp_diff << "\n"
       << "coarse_match_diff: " << p.coarse_match_diff << "\n"
       << "y_noise_scale: " << p.y_noise_scale << "\n"
       << "filter_width: " << p.filter_width << "\n"
       << "filter_dist: " << p.filter_dist << "\n"
       << "use_perspective: " << p.use_perspective << "\n"
       << "abnormal_cnt_thres: " << p.abnormal_cnt_thres << "\n"
       << "abnormal_diff_angle_thres: " << p.abnormal_diff_angle_thres << "\n"
       << "abnormal_diff_dist_thres: " << p.abnormal_diff_dist_thres << "\n"
       << "backnormal_cnt_thres: " << p.backnormal_cnt_thres << "\n"
       << "frame_buffer_size: " << p.frame_buffer_size << "\n"
       << "min_inlier_cnt: " << p.min_inlier_cnt << "\n"
       << "min_inlier_ratio: " << p.min_inlier_ratio << "\n"
       << "max_residual: " << p.max_residual << "\n"
       << "change_rate: " << p.change_rate << "\n"
       << "max_map_range: " << p.max_map_range << "\n"
       << "min_map_range: " << p.min_map_range << "\n"
       << "local_map_size: " << p.local_map_size << "\n"
       << "merge_dist: " << p.merge_dist << "\n"
       << "motion_update_angle: " << p.motion_update_angle << "\n"
       << "motion_update_dist: " << p.motion_update_dist << "\n"
       << "max_motion_angle_odom: " << p.max_motion_angle_odom << "\n"
       << "max_motion_dist_odom: " << p.max_motion_dist_odom << "\n"
       << "max_angle_icp_diff: " << p.max_angle_icp_diff << "\n"
       << "max_dist_icp_diff: " << p.max_dist_icp_diff << "\n"
       << "points_per_scan: " << p.points_per_scan << "\n"
       << "cloud_select_cnt: " << p.cloud_select_cnt << "\n"
       << "cloud_select_step: " << p.cloud_select_step << "\n"
       << "min_compute_interval: " << p.min_compute_interval << "\n"
       << "double_laser_delta_dist: " << p.double_laser_delta_dist << "\n"
       << "double_laser_delta_angle: " << p.double_laser_delta_angle * kRadToDeg << "\n"
       << "front_laser_location: " << p.front_laser_location << "\n"
       << "back_laser_location: " << p.back_laser_location << "\n"
       << "process_thres_dist: " << p.process_thres_dist << "\n"
       << "process_thres_angle: " << p.process_thres_angle * kRadToDeg << "\n"
       << "reflector_laser_location: " << p.reflector_laser_location;
    log(common::info, os.str());
    return 1;
}

void MonteCarloLocalization::ResetParticle(Pose const& pose) {
    double const h = 8 * min_noise_dist_, a = 8 * min_noise_angle_;
    Range<Pose> box{Pose(pose.x - h, pose.y - h, pose.theta - a), Pose(pose.x + h, pose.y + h, pose.theta + a)};
    resetParticleSet(250, box);
}

void MonteCarloLocalization::ResetParticle() { ResetParticle(cur_frame_.pose); }

void MonteCarloLocalization::FeedLaser() { observer_.SetLaserScan(cur_frame_.laser_frame.seg_scans); }

void MonteCarloLocalization::GetLaserOdom() {
    auto const& lo = cur_frame_.laser_odom_frame;
    cur_laser_odom_pose_ = lo.pose;
    laser_cloud_variety_ = lo.cloud_variety;
    coarse_ok_ = lo.coarse_ok;
    per_step_ok_ = lo.per_step_ok;
    cloud_ok_ = lo.cloud_ok;
    DetectSlipping();
}

double MonteCarloLocalization::ComputePoseWeight(Pose const& pose, std::vector<point<double>> const& points) const {
    return computeLikelihoodHW(map_prob_, map_trust_, points, pose);
}

double MonteCarloLocalization::ComputePoseWeight(Pose const& pose) const {
    PoseWeightMemo& memo = pose_weight_memo_;
    if (!memo.open) return ComputePoseWeight(pose, cur_points_);
    // The same pose to the bit weighs the same on the same points.
    for (size_t k = 0; k < memo.used; ++k)
        if (std::memcmp(&memo.pose[k].x, &pose.x, sizeof pose.x) == 0 &&
            std::memcmp(&memo.pose[k].y, &pose.y, sizeof pose.y) == 0 &&
            std::memcmp(&memo.pose[k].theta, &pose.theta, sizeof pose.theta) == 0)
            return memo.weight[k];
    double const w = ComputePoseWeight(pose, cur_points_);
    memo.pose[memo.next] = pose;
    memo.weight[memo.next] = w;
    memo.next = (memo.next + 1) % PoseWeightMemo::kSize;
    memo.used = std::min(memo.used + 1, PoseWeightMemo::kSize);
    return w;
}

double MonteCarloLocalization::ComputePoseWeightWithSegs(bool& variety, Pose const& pose) const {
    return observer_.ComputePoseWeight(variety, pose);
}

void MonteCarloLocalization::ToNextState(eLocalState s) {
    std::ostringstream os;
    os << "local status change from:" << static_cast<int>(cur_state_) << " -> " << static_cast<int>(s);
    last_state_ = cur_state_;
    cur_state_ = s;
    log(common::info, os.str());
}

void MonteCarloLocalization::InitLaserOdomTracking() {
    laser_odom_origin_ = cur_laser_odom_pose_;
    map_origin_pose_ = cur_frame_.pose;
    ToNextState(LASER_ODOM);
    state_cnt_ = 1;
    pose_lost_ = false;
    recovery_gave_up_ = false;  // tracking on the laser odometry: a later search says again when it gives up
    laser_odom_init_ok_ = cur_frame_.weight >= params_->initial_laser_odom_weight_thres;
    std::ostringstream os;
    os << "InitLaserOdomTracking laser_odom_pose:" << cur_laser_odom_pose_.x << " " << cur_laser_odom_pose_.y << " "
       << cur_laser_odom_pose_.theta;
    log(common::info, os.str());
}

void MonteCarloLocalization::SetMotionReference(Pose const& taken, double unfixed) {
    motion_reference_ = taken;
    motion_reference_reach_ = TakenPoseReach(unfixed);
    motion_reference_set_ = true;
}

bool MonteCarloLocalization::TakenBoxFit(double moved, double turned) const {
    return taken_box_half_ > 0.0 && moved <= taken_box_half_ && turned <= kJumpTurnFloor &&
           cur_frame_.weight > taken_box_weight_;
}

void MonteCarloLocalization::CheckFrameMotion(Pose const& by_wheels, Pose const& wheel_motion) {
    bool const after_refusal = refused_fit_set_;
    refused_fit_set_ = false;
    if (odom_slipping_ || cur_frame_.laser_odom_frame.odom_hop) return;
    Pose reference = by_wheels;
    double reach = kJumpFloor, turn = kJumpTurnFloor;
    // The wheels' position noise over `dist` metres driven (motion_noise_dist per metre, within the noise bounds).
    auto const noise_over = [this](double dist) {
        return std::min(std::max(dist * params_->motion_noise_dist, min_noise_dist_), max_noise_dist_);
    };
    if (motion_reference_set_) {
        reference = motion_reference_;
        reach = motion_reference_reach_;
    } else {
        double const dist = std::hypot(wheel_motion.x, wheel_motion.y);
        double const sd = noise_over(dist);
        double const sa = std::min(std::max({std::fabs(wheel_motion.theta) * params_->motion_noise_angle,
                                             min_noise_angle_, StepHeadingDrift(dist)}),
                                   max_noise_angle_);
        reach += 2.0 * sd + handover_unfixed_;
        turn += 3.0 * sa + handover_unturned_;
    }
    Pose const& pose = cur_frame_.pose;
    double const moved = std::hypot(pose.x - reference.x, pose.y - reference.y);
    double const turned = std::fabs(std::remainder(pose.theta - reference.theta, 2.0 * M_PI));
    // A pose taken, whichever way, is placed by the motion or the map: the handover is behind.
    auto const taken = [this] { handover_unfixed_ = handover_unturned_ = 0.0; };
    if ((moved <= reach && turned <= turn) || (motion_reference_set_ && TakenBoxFit(moved, turned))) {
        taken();
        return;
    }
    // A blind frame's prediction is dead reckoning, as far off as the drift the relocation's box around it
    // allows for: a local match (LocalMatchTaken) inside that box may correct that much of it.
    // The box as the relocation searched it: round on a sparse scan.
    bool const in_box =
        SparseScan() ? std::hypot(pose.x - relocation_center_.x, pose.y - relocation_center_.y) <= relocation_box_half_
                     : std::fabs(pose.x - relocation_center_.x) <= relocation_box_half_ &&
                           std::fabs(pose.y - relocation_center_.y) <= relocation_box_half_;
    if (!motion_reference_set_ && cur_state_ == BLIND_TRACKING && relocation_box_set_ && turned <= turn && in_box &&
        LocalMatchTaken(cur_frame_.weight, ComputePoseWeight(reference), moved)) {
        taken();
        return;
    }
    // After a refused frame the reference is the pose the map last placed moved by the wheels ever since, as far off
    // as their noise over all that drive (placed_dist_) allows; each refusal re-anchored it, and a reference that
    // still weighs what the map counts as placing it (PlacedWeight) starts no recovery search. One that weighs less is
    // the search's to correct: outdoors, where passes of the map disagree by half a metre, references right to 0.1 to
    // 0.2 m weighing under 0.05 had fits 0.6 m off weighing 0.6. The next frames decide: a fit where the last refused
    // one lies, moved by the wheels, that beats such a reference as a local match does (LocalMatchTaken) is taken
    // within that noise.
    if (!motion_reference_set_ && after_refusal && turned <= turn) {
        Pose const again = absoluteSum(refused_fit_, wheel_motion);
        bool const same_fit = std::hypot(pose.x - again.x, pose.y - again.y) <= reach &&
                              std::fabs(std::remainder(pose.theta - again.theta, 2.0 * M_PI)) <= turn;
        double const reference_weight = same_fit ? ComputePoseWeight(reference) : 0.0;
        if (same_fit && reference_weight >= PlacedWeight() && moved <= kJumpFloor + 2.0 * noise_over(placed_dist_) &&
            LocalMatchTaken(cur_frame_.weight, reference_weight, moved)) {
            std::ostringstream os;
            os << "Pose taken after refusals: " << pose << " weight " << cur_frame_.weight << " lies " << moved
               << " m from " << reference << ", " << placed_dist_ << " m driven since the map placed the pose";
            log(common::info, os.str());
            ++refusals_overturned_;
            taken();
            return;
        }
    }
    std::ostringstream os;
    os << "Pose jump refused: " << pose << " weight " << cur_frame_.weight << " lies " << moved << " m and "
       << turned * kRadToDeg << " deg from " << reference << " (allowed " << reach << " m, " << turn * kRadToDeg
       << " deg); keeping it, low in confidence";
    log(common::warn, os.str());
    ++motion_refusals_;
    low_confidence_ = true;
    refused_fit_set_ = true;
    refused_fit_ = pose;
    cur_frame_.pose = reference;
    cur_frame_.weight = ComputePoseWeight(reference);
    ResetParticle(reference);
    // Laser-odometry tracking measures its motion from here on.
    if (cur_state_ == LASER_ODOM) {
        laser_odom_origin_ = cur_laser_odom_pose_;
        map_origin_pose_ = reference;
    }
}

// ---- map set-up ---------------------------------------------------------------------------------

bool MonteCarloLocalization::SetMap(GridMapProb const& prob) {
    map_prob_ = prob;
    map_ready_ = true;
    likelihood_bounds_.clear();                 // of the old cells
    observer_.SetMap(&map_prob_, &map_trust_);  // new cells: the observer's index of them is built again
    return true;
}

bool MonteCarloLocalization::SetTrustMap(GridMapTrust const& trust) {
    map_trust_ = trust;
    trust_map_ready_ = true;
    // Occupancy is at most 1, so no cell weighs more than the largest trust.
    uint8_t most = 0;
    for (auto const& row : map_trust_.cells)
        if (!row.empty()) most = std::max(most, *std::max_element(row.begin(), row.end()));
    cell_weight_max_ = most / 100.0;
    likelihood_bounds_.build(map_prob_, map_trust_);
    return true;
}

LikelihoodBounds const& MonteCarloLocalization::LikelihoodBoundsOfMap() {
    if (!likelihood_bounds_.built()) likelihood_bounds_.build(map_prob_, map_trust_);
    return likelihood_bounds_;
}

void MonteCarloLocalization::beginMapInit() {
    std::ostringstream os;
    os << "map.cols:" << map_prob_.width << " map.rows:" << map_prob_.height;
    log(common::info, os.str());
    observer_.SetMap(&map_prob_, &map_trust_);
    match_map_ = std::make_unique<MatchMap>(map_prob_, map_trust_);
    polish_icp_.reset();  // the old map's points
    tic("mapInit");
}

void MonteCarloLocalization::finishMapInit(bool built) {
    if (built) {
        if (map_polish_) BuildPolishIndex();
        std::cout << "MatchMap Init end" << std::endl;
        std::ostringstream os;
        os << "Map ICP Init takes: " << std::setprecision(2) << toc("mapInit", 1, false) << "s";
        std::cout << os.str() << std::endl;
        log(common::info, os.str());
    } else {
        std::cout << "Error: ICP works only with at least 5 points" << std::endl;
        std::cout << "Map ICP Init fail" << std::endl;
        log(common::warn, "Map ICP Init fail");
        match_map_.reset();
    }
    if (tryCreateDir("../log/loc_debug", log_)) {
        SaveMapProb(map_prob_, "../log/loc_debug/prob_map.png");
        SaveMapTrust(map_trust_, "../log/loc_debug/trust_map.png");
    }
}

// ---- diagnosis and debug views ------------------------------------------------------------------

bool MonteCarloLocalization::LocalizationDoctor() {
    bool ok = true;
    if (cur_frame_.laser_frame.scans_with_static.empty()) {
        log(common::error, "[Doctor] Current laser is invalid");
        ok = false;
    }
    if (prev_frame_.laser_frame.scans_with_static.empty()) {
        log(common::error, "[Doctor] Prev/ref laser is invalid");
        prev_frame_ = cur_frame_;
        ok = false;
    }
    if (!map_ready_) {
        log(common::error, "[Doctor] map not ready!");
        ok = false;
    }
    if (!trust_map_ready_) {
        log(common::error, "[Doctor] trust map not ready!");
        ok = false;
    }
    if (!pf_init_ok_) {
        log(common::error, "[Doctor] mcl not init!");
        ok = false;
    }
    if (ok && !init_ok_logged_) {
        log(common::info, "[Doctor] MCL Init Ok!");
        init_ok_logged_ = true;
    }
    return ok;
}

void MonteCarloLocalization::ShowMcl() {
    static CvViewerCompact cv_viewer;
    static std::string video_path = "loc.avi";
    static bool first_come = true;
    cvViewFlipudAuto(cv_viewer, map_prob_, cur_frame_.pose, cur_points_, particle_set_, time_str_, "Localization", true,
                     1);
    std::ostringstream os;
    os << "Weight:" << std::fixed << std::setprecision(2) << cur_frame_.weight << " PtcCnt:" << getParticlesNum();
    cv_viewer.addText(os.str(), 5, 50, 1.2, 12);
    if (first_come) {
        first_come = false;
        video_path = video_root_ + "/loc" + createFilenameByTime() + ".avi";
        tryCreateDir(video_path.substr(0, video_path.rfind('/')), log_);
    }
    cv_viewer.writeToVideo(video_path);
}

void MonteCarloLocalization::ShowLaserSegs() {
    observer_.ShowLaserSegs(cur_frame_.pose, time_str_, static_cast<int>(cur_state_), true, 1, {});
}

// ---- frame processing ---------------------------------------------------------------------------

void MonteCarloLocalization::ProcessFrame(LaserFrameBuffer const& frame) {
    uint64_t const stamp = frame.laser_frame.timestamp;
    // A non-finite odometry or laser-odometry pose would spread into the pose and every particle.
    for (Pose const& p : {Pose(frame.odom.x, frame.odom.y, frame.odom.theta), frame.laser_odom_frame.pose}) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.theta)) {
            std::ostringstream os;
            os << "Invalid odometry in frame " << stamp << ", frame dropped: " << p;
            log(common::error, os.str());
            return;
        }
    }
    time_str_ = log_.get_time_str ? log_.get_time_str(stamp) : std::to_string(stamp);
    recovery_frame_lookups_ = 0;
    auto const t0 = Clock::now();
    Pose const kept = cur_frame_.pose;
    cur_frame_ = frame;
    cur_points_ = cur_frame_.laser_frame.merge_scan.points;
    if (!LocalizationDoctor()) {
        cur_frame_.pose = kept;
        return;
    }
    // A tracking frame never changes its points (global localization may restrict them to a sector):
    // its map weights are remembered until the frame is done.
    pose_weight_memo_ = PoseWeightMemo{};
    pose_weight_memo_.open = isTracking(cur_state_);
    struct CloseMemo {
        PoseWeightMemo& memo;
        ~CloseMemo() { memo.open = false; }
    } const close_memo{pose_weight_memo_};
    {
        if (logs(common::debug)) {
            std::ostringstream os;
            os << "Begin process frame. loop:" << loop_cnt_ << " " << time_str_;
            log(common::debug, os.str());
        }
    }
    ++loop_cnt_;
    Pose& pose = cur_frame_.pose;
    double& weight = cur_frame_.weight;
    Pose const odom(cur_frame_.odom.x, cur_frame_.odom.y, cur_frame_.odom.theta);
    Pose const prev_odom(prev_frame_.odom.x, prev_frame_.odom.y, prev_frame_.odom.theta);
    odom_motion_ = absoluteDifference(odom, prev_odom);
    pose = absoluteSum(prev_frame_.pose, odom_motion_);
    Pose const by_wheels = pose;
    Pose const wheel_motion = odom_motion_;
    eLocalState const state_before = cur_state_;
    motion_reference_set_ = false;
    taken_box_half_ = 0.0;
    relocation_box_set_ = false;
    FeedLaser();
    GetLaserOdom();
    // The dead-reckoned pose's weight: the tracking states weigh their own prediction below, so it is
    // worked out only where it stays the frame's weight (standby) or for the debug line.
    bool const reweighed = isTracking(cur_state_);
    // The drift since the map last placed the pose grows with every tracking frame's step (by the wheels); a frame
    // of global localization, or of standby that takes a pose given by the owner, places the pose anew. A standby
    // frame without one follows the wheels alone, so its step adds to the drift as a tracking frame's does.
    bool const placed_anew = cur_state_ == GLOBAL_LOCALIZATION || (cur_state_ == STANDBY && standby_global_pose_flag_);
    placed_dist_ = placed_anew ? 0.0 : placed_dist_ + std::hypot(wheel_motion.x, wheel_motion.y);
    if (cur_state_ != GLOBAL_LOCALIZATION && (!reweighed || logs(common::debug))) {
        weight = ComputePoseWeight(pose);
        if (logs(common::debug)) {
            std::ostringstream os;
            os << "Odom motion: " << odom_motion_ << " Dead reckoning pose: " << pose << " weight: " << weight;
            log(common::debug, os.str());
        }
    }
    bool pose_handed_over = false;
    switch (cur_state_) {
        case GLOBAL_LOCALIZATION:
            if (set_pose_flag_) {
                pose = set_pose_;
                pose_handed_over = true;
                global_loc_done_ = true;
                set_pose_flag_ = false;
                weight = 1.0;
                // Given while the robot drove, the pose may be that of the previous frame's time: as far off as
                // the wheels' step, but at most the largest noise of one step. After frames that were not processed
                // the step spans them all (3.8 m after 40 frames of a hall drive), which would let the next frame
                // take a jump of metres.
                handover_unfixed_ = std::min(std::hypot(wheel_motion.x, wheel_motion.y), max_noise_dist_);
                handover_unturned_ = std::min(std::fabs(wheel_motion.theta), max_noise_angle_);
                std::ostringstream os;
                os << "Set Pose done. Current pose is " << pose << " weight: " << weight;
                std::cout << os.str() << std::endl;
                log(common::info, os.str());
                setSampleNum(tracking_particle_num_, params_->min_particle_num);
                InitLaserOdomTracking();
            } else {
                handover_unfixed_ = handover_unturned_ = 0.0;
                CalculateGlobalPoseNoise();
                GlobalLocalization();
            }
            break;
        case LASER_ODOM: {
            laser_odom_motion_ = absoluteDifference(cur_laser_odom_pose_, laser_odom_origin_);
            pose = absoluteSum(map_origin_pose_, laser_odom_motion_);
            {
                std::ostringstream os;
                os << "LaserOdom Tracking LaserOdom motion:" << laser_odom_motion_;
                log(common::info, os.str());
            }
            bool segs_variety = false;
            double const segs_weight = ComputePoseWeightWithSegs(segs_variety, pose);
            double const map_weight = ComputePoseWeight(pose);
            weight = map_weight;
            double const lo_dist = std::hypot(laser_odom_motion_.x, laser_odom_motion_.y);
            bool const beyond =
                lo_dist > params_->laser_odom_dist || std::fabs(laser_odom_motion_.theta) > params_->laser_odom_angle;
            bool const reason1 = (beyond || !laser_cloud_variety_ || !cur_laser_variety()) ? true : !segs_variety;
            bool const weight_ok = laser_odom_init_ok_ ? map_weight >= 0.1 : segs_weight >= params_->consist_thres;
            if (weight_ok && !reason1) {
                PoseOptimize(cur_frame_, true);
                break;
            }
            bool const reason2 = !weight_ok && !laser_odom_init_ok_;
            bool const reason3 = !weight_ok && laser_odom_init_ok_;
            state_cnt_ = 1;
            {
                if (logs(common::debug)) {
                    std::ostringstream os;
                    os << "Leave LASER_ODOM. " << std::setprecision(3) << "dist:" << lo_dist
                       << " angle:" << laser_odom_motion_.theta * kRadToDeg << " deg weight:" << weight
                       << " swtich_to_tracking_1:" << reason1 << " swtich_to_tracking_2:" << reason2
                       << " swtich_to_tracking_3:" << reason3 << " laser_odom_beyond:" << beyond
                       << " laser_cloud_variety_:" << laser_cloud_variety_
                       << " cur_laser_variety_:" << cur_laser_variety() << " segs_variety:" << segs_variety;
                    log(common::debug, os.str());
                }
            }
            CalculateLaserOdomNoise(cur_laser_variety(), laser_odom_noise_);
            pf_noise_ = laser_odom_noise_;
            pf_motion_ = laser_odom_motion_;
            LocalLocalization();
            break;
        }
        case POSE_TRACKING:
        case BLIND_TRACKING: {
            Pose const lo = cur_frame_.laser_odom_frame.pose;
            odom_motion_ = absoluteDifference(lo, last_laser_odom_pose_);
            last_laser_odom_pose_ = lo;
            pose = absoluteSum(prev_frame_.pose, odom_motion_);
            weight = ComputePoseWeight(pose);
            {
                std::ostringstream os;
                os << "Pose Tracking LaserOdom motion:" << odom_motion_;
                log(common::info, os.str());
            }
            CalculatePerFrameNoise(cur_frame_, prev_frame_);
            pf_motion_ = odom_motion_;
            pf_noise_ = motion_noise_;
            LocalLocalization();
            break;
        }
        case STANDBY:
            if (standby_global_pose_flag_) {
                standby_global_pose_flag_ = false;
                pose = standby_global_pose_;
                standby_odom_pose_ = odom;
                std::ostringstream os;
                os << "standby mode set global_pose: " << pose;
                log(common::info, os.str());
            } else {
                Pose const inter = absoluteDifference(odom, standby_odom_pose_);
                standby_odom_pose_ = odom;
                std::ostringstream os;
                os << "standby mode inter motion: " << inter << " pose:" << pose;
                log(common::info, os.str());
            }
            break;
        default:
            break;
    }
    // The frame that takes a handed-over exact pose reports that pose, weight 1, as given; a sparse scan keeps the
    // pose its relocation refined (the fit of a dozen points slides along what they see).
    // Neither the polish nor the motion check changes the state the frame ended in.
    bool const tracked = isTracking(cur_state_);
    bool const polish = map_polish_ && global_loc_done_ && !pose_handed_over && !SparseScan() && tracked;
    if (polish) PolishPose();
    bool const tracked_before = isTracking(state_before);
    low_confidence_ = false;
    if (tracked_before && global_loc_done_ && !pose_handed_over && cur_state_ != GLOBAL_LOCALIZATION &&
        cur_state_ != STANDBY)
        CheckFrameMotion(by_wheels, wheel_motion);
    else
        refused_fit_set_ = false;
    if (tracked && !low_confidence_ && cur_points_.size() >= kSparseMatchMinPoints &&
        cur_frame_.weight >= PlacedWeight())
        placed_dist_ = 0.0;
    // A handed-over pose is a tracked pose too: the next frame's polish may start from it.
    polish_from_previous_ = polish || (pose_handed_over && map_polish_);
    prev_frame_ = cur_frame_;
    long const us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    if (logs(common::debug)) {
        std::ostringstream os;
        os << "Finish process frame. cost:" << static_cast<double>(us / 1000)
           << " ms. Cur state:" << static_cast<int>(cur_state_) << " state count:" << state_cnt_;
        log(common::debug, os.str());
    }
    ++state_cnt_;
}

YQ_ALGO_FILTER_END
