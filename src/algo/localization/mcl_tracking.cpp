// Monte-Carlo localization: the tracking modes (the particle step after laser-odometry tracking, pose
// and blind tracking, the choice between particle-filter and motion pose), slip detection, standby and
// the stop button.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>

#include "algo/foundation/angle_units.h"
#include "algo/localization/mcl_laser.h"
#include "algo/localization/utils_loc.h"

YQ_ALGO_FILTER_BEGIN

namespace {
double maxOf(std::vector<double> const& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }
double minOf(std::vector<double> const& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }
}  // namespace

void MonteCarloLocalization::LocalLocalization() {
    PFMove(pf_motion_, pf_noise_);
    bool const ok = visionLocalization(static_cast<long>(cur_frame_.laser_frame.timestamp));
    log(common::info, std::string("vis_match res: ") + (ok ? "1" : "0"));
    if (!needSegsInfo(cur_frame_.pose, cur_points_, map_prob_, map_trust_)) {
        log(common::debug, "Skip to compute with segs");
        BlindTracking();
    } else {
        auto const t0 = std::chrono::steady_clock::now();
        observer_.ComputePoseWeight(particle_set_, weights_);
        long const us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        std::ostringstream os;
        os << "observe segs time: " << static_cast<double>(us / 1000) << " PtcCnt: " << getParticlesNum() << " "
           << minOf(weights_) << " " << maxOf(weights_);
        log(common::debug, os.str());
        if (NeedBlindTracking())
            BlindTracking();
        else
            PoseTracking();
    }
    std::ostringstream os;
    os << "Particles: ";
    for (auto const& p : particle_set_) os << p.x << " " << p.y << " " << p.theta << " ";
    log(common::debug, os.str());
}

bool MonteCarloLocalization::NeedBlindTracking() {
    consist_ = ConsistJudge(weights_);
    mean_inlier_ratio_ = 0.0;
    std::ostringstream os;
    if (consist_) {
        std::vector<double> const ratios = getInlierRatio(map_prob_, cur_points_, particle_set_, 0.5);
        double sum = 0.0;
        for (double r : ratios) sum += r;
        mean_inlier_ratio_ = ratios.empty() ? 0.0 : sum / static_cast<double>(ratios.size());
        os << "Compute weight. max weight:" << maxOf(weights_) << " mean inlier ratio:" << mean_inlier_ratio_
           << ", consist to map";
    } else {
        os << "Compute weight. max weight:" << maxOf(weights_) << ", NOT consist to map";
    }
    log(common::debug, os.str());
    if (cur_state_ == BLIND_TRACKING) {
        if (!consist_) {
            back_to_seen_ = 0;
            return true;
        }
        ++back_to_seen_;
        return back_to_seen_ < 4;
    }
    back_to_seen_ = 0;
    return !consist_;
}

bool MonteCarloLocalization::ConsistJudge(std::vector<double> const& weights) const {
    int count = 0;
    for (double w : weights) {
        if (w > params_->consist_thres) {
            ++count;
            if (count > consist_cnt_thres_) return true;
        }
    }
    return false;
}

void MonteCarloLocalization::PoseTracking() {
    log(common::debug, "pose tracking.");
    if (cur_state_ != POSE_TRACKING) {
        last_laser_odom_pose_ = cur_frame_.laser_odom_frame.pose;
        std::ostringstream os;
        os << "Change status from " << (cur_state_ == LASER_ODOM ? "Laser_Odom" : "Blind") << " to Pose"
           << ", cnt = " << state_cnt_ << " init laser odom pose:" << last_laser_odom_pose_;
        log(common::debug, os.str());
        ToNextState(POSE_TRACKING);
        state_cnt_ = 1;
        pose_lost_ = false;
    }
    for (double& w : weights_) w = std::pow(w, mean_inlier_ratio_);
    PFResample(weights_, false, 9);
    ChooseFromPfAndOdom();
    PoseOptimize(cur_frame_, true);
    addParticle(cur_frame_.pose, 1.0);
    addParticle(cur_frame_.pose, 1.0);
    // A tracked pose the scan fits poorly (a wrong heading from a failed laser-odometry match, mostly):
    // the same search as blind tracking, in a box sized by this frame's step.
    if (cur_frame_.weight < params_->trust_weight_global) {
        blind_dist_ = std::hypot(cur_frame_.pose.x - prev_frame_.pose.x, cur_frame_.pose.y - prev_frame_.pose.y);
        if (RelocateAroundPrediction()) return;
    }
    if (state_cnt_ > 2) {
        InitLaserOdomTracking();
        std::ostringstream os;
        os << "Change status from Pose to Laser_Odom, " << "weight: " << cur_frame_.weight;
        log(common::debug, os.str());
    }
}

void MonteCarloLocalization::BlindTracking() {
    log(common::debug, "Do blind tracking.");
    if (cur_state_ != BLIND_TRACKING) {
        last_laser_odom_pose_ = cur_frame_.laser_odom_frame.pose;
        std::ostringstream os;
        os << "Change status from " << (cur_state_ == LASER_ODOM ? "Laser_Odom" : "Pose")
           << " to Blind, weight = " << cur_frame_.weight << " init laser odom pose:" << last_laser_odom_pose_;
        std::cout << os.str() << std::endl;
        log(common::info, os.str());
        ToNextState(BLIND_TRACKING);
        state_cnt_ = 1;
        blind_dist_ = 0.0;
    }
    GaussianWeight(particle_set_, cur_frame_.pose, weights_);
    PFResample(weights_, false, 9);
    for (int i = 0; i < 5; ++i) addParticle(cur_frame_.pose, 1.0);
    // Without a map term the particles follow dead reckoning, and the segment test only lets the filter
    // back once the pose is right already; so it looks for its pose itself.
    blind_dist_ += std::hypot(cur_frame_.pose.x - prev_frame_.pose.x, cur_frame_.pose.y - prev_frame_.pose.y);
    if (RelocateAroundPrediction()) return;
    bool const lost = cur_frame_.weight < params_->trust_weight_global;
    if (lost && !pose_lost_) {
        std::ostringstream os;
        os << "Localization lost: blind for " << blind_dist_ << " m, weight " << cur_frame_.weight
           << ", pose is dead reckoning: " << cur_frame_.pose;
        log(common::warn, os.str());
    }
    pose_lost_ = lost;
}

bool MonteCarloLocalization::RelocateAroundPrediction() {
    if (cur_points_.empty()) return false;
    Pose const center = cur_frame_.pose;
    double const current = cur_frame_.weight;
    // The box grows with the distance travelled blind: dead reckoning drifts by a few per cent of the
    // distance in position and about a degree per metre in heading.
    double const half = std::min(0.15 + 0.1 * blind_dist_, 1.0);
    double const half_angle = std::min(0.052359877559829 + kDegToRad * blind_dist_, 0.26179938779915);
    int const n_xy = 6, n_a = 6;
    double const step = half / n_xy, step_a = half_angle / n_a;
    // Every second point for the search; the whole scan for the final test.
    std::vector<point<double>> sparse;
    sparse.reserve(cur_points_.size() / 2 + 1);
    for (size_t i = 0; i < cur_points_.size(); i += 2) sparse.push_back(cur_points_[i]);
    Pose best = center;
    double best_w = ComputePoseWeight(center, sparse);
    for (int ia = -n_a; ia <= n_a; ++ia) {
        for (int ix = -n_xy; ix <= n_xy; ++ix) {
            for (int iy = -n_xy; iy <= n_xy; ++iy) {
                Pose const c(center.x + ix * step, center.y + iy * step, center.theta + ia * step_a);
                double const w = ComputePoseWeight(c, sparse);
                if (w > best_w) {
                    best_w = w;
                    best = c;
                }
            }
        }
    }
    if (match_map_) {
        for (int k = 0; k < 5; ++k) {
            match_map_->Process(best, cur_frame_.laser_frame.merge_scan, "");
            if (!match_map_->matched_) break;
            Pose const m = match_map_->result_pose_;
            if (ComputePoseWeight(m) <= ComputePoseWeight(best)) break;
            best = m;
        }
    }
    double const w = ComputePoseWeight(best);
    // A pose the scan fits well and clearly better than the prediction; a small gain on a pose that
    // already fits is no reason to leave the particles.
    bool const taken = w > 0.6 && w > current + 0.1;
    std::ostringstream os;
    os << "Blind relocation around " << center << " box " << half << " m " << half_angle * kRadToDeg << " deg: " << best
       << " weight " << w << " (prediction " << current << ")" << (taken ? ", taken" : "");
    log(taken ? common::info : common::debug, os.str());
    if (!taken) return false;
    cur_frame_.pose = best;
    cur_frame_.weight = w;
    ResetParticle(best);
    pose_lost_ = false;
    blind_dist_ = 0.0;
    ++blind_recoveries_;
    InitLaserOdomTracking();
    return true;
}

void MonteCarloLocalization::ChooseFromPfAndOdom() {
    Pose const motion_pose = cur_frame_.pose;
    double const a = cur_frame_.weight;
    Pose const pf_pose = averagePose(particle_set_);
    double const b = ComputePoseWeight(pf_pose);
    trust_ = 1;
    bool const close = (b / a > 1.0 && b / a < 1.05) || (a / b > 1.0 && a / b < 1.05);
    double c = -1.0, d = -1.0;
    if (close) {
        trust_ = 2;
    } else {
        auto const& pts = cur_frame_.laser_odom_frame.points;
        c = ComputePoseWeight(pf_pose, pts);
        d = ComputePoseWeight(motion_pose, pts);
        if (a < b && c > d)
            trust_ = 0;
        else if (a > b && c < d)
            trust_ = 1;
        else
            trust_ = 2;
    }
    if (b > 0.8 * a && line_max_weight_ > 0.4) trust_ = 0;
    Pose blended(0, 0, 0);
    if (trust_ == 0) {
        cur_frame_.pose = pf_pose;
        cur_frame_.weight = b;
    } else if (trust_ == 2) {
        blended = Pose((pf_pose.x + 2 * motion_pose.x) / 3, (pf_pose.y + 2 * motion_pose.y) / 3, pf_pose.theta);
        cur_frame_.pose = blended;
        cur_frame_.weight = ComputePoseWeight(blended);
    }
    std::ostringstream os;
    os << "Merge pose. Pose from motion: " << motion_pose << " motion_weight: " << a << " motion_merge_weight: " << d
       << " Pose from pf: " << pf_pose << " pf_weight: " << b << " pf_merge_weight: " << c << " Trust " << trust_
       << ", com_pose: " << blended;
    log(common::debug, os.str());
}

void MonteCarloLocalization::DetectSlipping() {
    auto const& lo = cur_frame_.laser_odom_frame;
    bool const abnormal = per_step_ok_ && (lo.per_step_dist_diff > params_->abnormal_diff_dist_thres ||
                                           lo.per_step_angle_diff > params_->abnormal_diff_angle_thres);
    if (!odom_slipping_) {
        abnormal_cnt_ = abnormal ? abnormal_cnt_ + 1 : 0;
        if (abnormal_cnt_ > params_->abnormal_cnt_thres) {
            abnormal_cnt_ = 0;
            odom_slipping_ = true;
            log(common::error, "Detect Odom slipping");
        }
    } else {
        backnormal_cnt_ = abnormal ? 0 : backnormal_cnt_ + 1;
        if (backnormal_cnt_ > params_->backnormal_cnt_thres) {
            backnormal_cnt_ = 0;
            odom_slipping_ = false;
            log(common::warn, "Recover from Odom slipping");
        }
    }
}

void MonteCarloLocalization::SetStopButton(bool pressed) {
    if (!pressed) return;
    odom_slipping_ = false;
    log(common::warn, "Recv StopButton Recover from Odom slipping");
}

void MonteCarloLocalization::SetStandby() {
    ToNextState(STANDBY);
    log(common::info, "Standby Mode");
    standby_odom_pose_ = Pose(cur_frame_.odom.x, cur_frame_.odom.y, cur_frame_.odom.theta);
    standby_global_pose_flag_ = false;
}

void MonteCarloLocalization::SetStandbyResume() {
    if (cur_state_ != STANDBY) {
        log(common::info, "standby resume but not standby mode skip!");
        return;
    }
    log(common::info, "standby resume");
    ResetParticle();
    InitLaserOdomTracking();
    standby_global_pose_flag_ = false;
}

YQ_ALGO_FILTER_END
