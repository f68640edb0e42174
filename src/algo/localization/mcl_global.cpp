// Monte-Carlo localization: relocation requests, global-localization cycles and the pose-list weights.
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "algo/foundation/angle_units.h"
#include "algo/localization/mcl_laser.h"
#include "algo/localization/utils_loc.h"
#include "algo/localization/utils_slam.h"

// Starts the search for the robot's pose on request and runs it one cycle per frame until tracking
// can take over. A request lays out a box of particles and enters GLOBAL_LOCALIZATION;
// ProcessFrame then adopts an exact pose directly or runs a cycle here. A cycle moves, weighs and
// resamples the particles, and enough good cycles in a row hand the best particle to
// laser-odometry tracking. state_cnt_ is 1 in a search's first cycle.
YQ_ALGO_FILTER_BEGIN

void MonteCarloLocalization::RelocPose(RobotPoseWithCov const& pose) {
    double const c1 = pose.cov[0], c2 = pose.cov[1], c3 = pose.cov[2];
    {
        std::ostringstream os;
        os << "update RelocPose:" << pose.x << " " << pose.y << " " << pose.theta << " " << c1 << " " << c2 << " "
           << c3;
        log(common::info, os.str());
    }
    set_pose_ = Pose(pose.x, pose.y, pose.theta);
    reloc_use_laser_range_ = false;
    EndRecovery();  // a relocation asked for replaces the filter's own search
    recovery_gave_up_ = false;
    polish_from_previous_ = false;  // the previous frame's pose belongs to before the relocation
    double h = 0.0, a = 0.0;
    int n = 0;
    // Tested before the sign of c1, as -1, -1, -1 would otherwise read as a 1 m sector.
    bool const exact = std::fabs(c1 + 1.0) <= 0.1 && std::fabs(c2 + 1.0) <= 0.1 && std::fabs(c3 + 1.0) <= 0.1;
    if (exact) {
        h = 8 * min_noise_dist_;
        a = 8 * min_noise_angle_;
        set_pose_flag_ = true;
        n = 200;
    } else {
        set_pose_flag_ = false;  // a box asked for after an exact pose not yet applied replaces it
        // Without a previous scan LocalizationDoctor turns the next frame away and keeps it as the
        // reference, so the search begins one frame later.
        prev_frame_ = LaserFrameBuffer();
        if (c1 < 0.0) {
            reloc_use_laser_range_ = true;
            reloc_laser_range_ = -c1;
            reloc_angle_min_ = c2 * kDegToRad;
            reloc_angle_max_ = c3 * kDegToRad;
            // Equal or NaN limits end here too: -8, 0, 0 keeps the points within 8 m in the front
            // half.
            if (!(reloc_angle_max_ > reloc_angle_min_)) {
                reloc_angle_min_ = -M_PI / 2;
                reloc_angle_max_ = M_PI / 2;
            }
            h = global_noise_dist_;
            a = global_noise_angle_;
        } else {
            h = std::fabs(c1);
            a = std::fabs(c3);
        }
        setSampleNum(50000, params_->min_particle_num);
        // One particle per 5 cm square and degree: h = 0.5 m and a = 10 deg give 0.25 * 1600 * 20
        // = 8000. The cap is applied before the cast because a wide box can exceed int.
        double const v = h * 40 * 40 * h * ((a + a) * kRadToDeg);
        n = v < 50000 ? static_cast<int>(v) : 50000;
    }
    Range<Pose> box{Pose(pose.x - h, pose.y - h, pose.theta - a), Pose(pose.x + h, pose.y + h, pose.theta + a)};
    resetParticleSet(n, box);
    ToNextState(GLOBAL_LOCALIZATION);
    global_loc_done_ = false;
    state_cnt_ = 1;
}

std::vector<point<double>> MonteCarloLocalization::LaserFilterGlobal(std::vector<point<double>> const& points) const {
    std::vector<point<double>> out;
    for (auto const& p : points) {
        double const b = std::atan2(p.y, p.x);
        if (std::hypot(p.x, p.y) <= reloc_laser_range_ && b >= reloc_angle_min_ && b <= reloc_angle_max_)
            out.push_back(p);
    }
    return out;
}

void MonteCarloLocalization::ComputePoseWeight(std::vector<Pose> const& poses, std::vector<double>& weights) const {
    weights.resize(poses.size());
    for (size_t i = 0; i < poses.size(); ++i) weights[i] = computeLikelihoodW(map_prob_, map_trust_, cur_points_, poses[i]);
}

// Weighs poses by closeness to center, more loosely as state_cnt_ grows: k = 0 gives s_d 0.2 and
// s_a 3 deg, k = 5 gives 5.2 and 10.5 deg. Both divide a squared distance, so they are not
// standard deviations.
void MonteCarloLocalization::GaussianWeight(std::vector<Pose> const& poses, Pose const& center,
                                            std::vector<double>& weights) const {
    weights.resize(poses.size());
    double const k = state_cnt_ - 1;
    double const s_d = std::min(0.2 + 0.2 * k * k, 30.0);
    double const e = 3 + 0.3 * k * k;
    double const s_a = e > 40 ? 0.69813170079772 : e * kDegToRad;
    for (size_t i = 0; i < poses.size(); ++i) {
        double const d = std::hypot(poses[i].x - center.x, poses[i].y - center.y);
        double const t = poses[i].theta - center.theta;
        double const da = std::fabs(std::atan2(std::sin(t), std::cos(t)));
        double const g = std::exp(-d * d / s_d) * std::exp(-da * da / s_a);
        // The floor keeps far poses at a small positive weight instead of zero.
        weights[i] = (d > 5 || da > 0.69813170079772 || g < 1e-5) ? 1e-5 : g;
    }
}

void MonteCarloLocalization::GlobalLocalization() {
    if (reloc_use_laser_range_) cur_points_ = LaserFilterGlobal(cur_points_);
    if (state_cnt_ == 1) {
        observer_.sample_step_ = 4;
        std::ostringstream os;
        os << "Reloc at " << set_pose_.x << " " << set_pose_.y << " " << set_pose_.theta * kRadToDeg << "deg";
        std::cout << os.str() << std::endl;
        log(common::info, os.str());
        if (reloc_use_laser_range_) {
            std::ostringstream r;
            r << "Reloc use laser range and angle: " << reloc_laser_range_ << " " << reloc_angle_min_ * kRadToDeg << " "
              << reloc_angle_max_ * kRadToDeg << "Global loc scan size: " << cur_points_.size()
              << " Noise: " << global_noise_dist_ << " " << global_noise_angle_ * kRadToDeg << "deg";
            log(common::info, r.str());
        }
    }
    PFMove(odom_motion_, motion_noise_);
    // The observer was fed the whole scan, so a sector search has to weigh on the filtered
    // cur_points_.
    if (reloc_use_laser_range_)
        ComputePoseWeight(particle_set_, weights_);
    else
        observer_.ComputePoseWeight(particle_set_, weights_);
    PFResample(weights_, true, 9);
    Pose const avg = averagePose(particle_set_);
    Pose const best = getBestParticle();
    double const weight_pf = ComputePoseWeight(avg);
    int const ptc_num = getParticlesNum();
    // The mean stands for the particles only when they form one cluster; between two clusters it
    // would lie where neither is.
    bool const inconsistent = conflict(avg, best, 0.3, 0.34906585039886);
    cur_frame_.pose = best;
    cur_frame_.weight = ComputePoseWeight(best);
    auto say = [this](std::string const& text) {
        std::cout << text << std::endl;
        log(common::info, text);
    };
    {
        double const mx = weights_.empty() ? 0.0 : *std::max_element(weights_.begin(), weights_.end());
        double const mn = weights_.empty() ? 0.0 : *std::min_element(weights_.begin(), weights_.end());
        std::ostringstream os;
        os << "Global localization. cnt:" << state_cnt_ << std::setprecision(2) << " max_weight: " << mx
           << " min_weght: " << mn << " ptc_num: " << ptc_num << " weight_pf:" << weight_pf;
        say(os.str());
    }
    // Only reported here; the threshold below decides.
    if (params_->trust_weight_global > weight_pf) {
        std::ostringstream os;
        os << "weight_pf too small: " << weight_pf;
        say(os.str());
    }
    if (inconsistent) {
        say("Pf is not consistent to best");
        consist_cnt_ = 0;
        return;
    }
    if (cur_points_.size() <= 10 || ptc_num > 999) {
        consist_cnt_ = 0;
        return;
    }
    // A cloud of 500 to 999 particles is less settled and must weigh 0.3 more.
    double const thres = ptc_num <= 499 ? params_->trust_weight_global : params_->trust_weight_global + 0.3;
    if (!(weight_pf > thres)) {
        consist_cnt_ = 0;
        return;
    }
    ++consist_cnt_;
    // With a threshold of 2, the third good cycle in a row passes.
    if (consist_cnt_ <= global_consist_cnt_thres_) return;
    cur_frame_.pose = best;
    cur_frame_.weight = ComputePoseWeight(best);
    {
        std::ostringstream os;
        os << "Global localization done. Current pose is " << cur_frame_.pose << " weight: " << cur_frame_.weight;
        say(os.str());
    }
    global_loc_done_ = true;
    consist_cnt_ = 0;
    setSampleNum(tracking_particle_num_, params_->min_particle_num);
    // InitLaserOdomTracking takes its origins from cur_laser_odom_pose_ and cur_frame_, so both
    // must be set before it.
    GetLaserOdom();
    InitLaserOdomTracking();
    observer_.sample_step_ = 2;
}

YQ_ALGO_FILTER_END
