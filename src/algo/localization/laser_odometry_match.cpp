// Laser odometry: the matching cascade of a taken frame (coarse match on the local map, per-step ICP
// against the previous frame, ICP against the point cloud) and the rules that update the map or
// re-initialise.
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include "algo/localization/icp_loc.h"
#include "algo/localization/laser_odometry.h"
#include "algo/localization/laser_odometry_detail.h"
#include "algo/localization/utils_loc.h"
#include "algo/localization/utils_slam.h"

// Refines cur_pose_ in up to three stages and keeps the local map in step with it. Process is the
// entry: CoarseMatch scores or corrects the predicted pose, PerStepIcp and CloudIcp refine what
// the stage before left, and a failed coarse match goes to Init instead. The stages share
// cur_pose_, so their order matters, and PerStepIcp hands its normal angles to CloudIcp through
// the scan_normal_ members. Weights, differences and verdicts stay in members, which the log and
// the debug video read.
YQ_ALGO_FILTER_BEGIN

using namespace lodom_detail;

namespace {
// Largest heading change, in radians, that CloudIcp accepts from its fit; it equals 1.5 degrees.
constexpr double kCloudIcpDiffAngleThres = 0.0261799387799145;
double wrapOdomAngle(double a) { return std::atan2(std::sin(a), std::cos(a)); }
}  // namespace

// Chooses between three poses by their map weights: E for the predicted pose, F for the matcher's
// pose, G for the predicted position with the matcher's heading. The select values 0, 1 and 2
// stand for them in that order. The branches depend on their order: past the first two, F is known
// to be above E and not below G.
CoarseSelection coarseSelect(double E, double F, double G, bool rather_diff, bool odom_hop, double dist_diff) {
    CoarseSelection s;
    if (E >= F) {
        // The matcher gained nothing over the prediction, so its position is out; its heading is
        // still taken if that alone scores better.
        s.select = E < G ? 2 : 0;
    } else if (F < G) {
        s.select = 2;
    } else if (!rather_diff) {
        // F is the best weight and the position moved little, so the match is taken without
        // further proof.
        s.select = 1;
    } else if (odom_hop && F > 0.74) {
        // After an odometry hop a large difference is expected, so a weight above 0.74 is enough
        // to believe the matcher over the prediction.
        s.select = 1;
        s.hop_pick = true;
    } else if (F < 0.5 || F < 2.1 * G || F < 2.1 * E) {
        // A far match must reach 0.5 and 2.1 times both other weights; otherwise it is dropped.
        // The 0.9 favours the prediction: with F = 0.6 and E = 0.40, G = 0.42 gives 0.378 < 0.40
        // and selects 0, while G = 0.46 gives 0.414 and selects 2.
        s.select = 0.9 * G < E ? 0 : 2;
    } else if (dist_diff > 0.25 && F < 0.74) {
        // The match clearly beats the others, yet lies over 0.25 away with a middling weight, so
        // neither pose can be relied on. E = 0.2, G = 0.25, F = 0.6 and a distance of 0.3 end
        // here, since 0.6 exceeds both 0.42 and 0.525.
        s.select = 0;
        s.fail = true;
    } else {
        s.select = 1;
    }
    return s;
}

void LaserOdom::Process() {
    auto const t0 = Clock::now();
    bool coarse = CoarseMatch(cur_scan_.points);
    if (!coarse) {
        // CoarseMatch assigns cur_pose_ only when it succeeds, so the restart begins at the
        // predicted pose.
        Init(laser_variety_, scans_, cur_scan_, cur_pose_, cur_odom_, frame_name_);
        log(common::warn, "CoarseMatch fail, Reinit laser odom");
    } else {
        // The result is deliberately not tested: a rejected fit leaves the coarse pose in place,
        // and CloudIcp starts from that.
        PerStepIcp();
        if (CloudIcp()) {
            cloud_fail_cnt_ = 0;
            // Either enough travel or enough turning triggers the map update; a robot standing
            // still does not keep inserting the same view.
            if (std::hypot(odom_motion_.x, odom_motion_.y) >= params_->motion_update_dist ||
                std::fabs(odom_motion_.theta) >= params_->motion_update_angle) {
                auto const tu = Clock::now();
                // The scan inserted is the copy made by CloudIcp, whose ICP points were filtered
                // when the laser has variety, at the pose that CloudIcp has just settled.
                InsertFrame(cloud_scan_, cur_pose_, scans_);
                update_ms_ = msSince(tu);
            }
        } else {
            int const n = cloud_fail_cnt_;
            cloud_fail_cnt_ = n + 1;
            // n is the count before this failure, so counting from zero the twelfth failure
            // without a cloud success in between is the first to restart the odometry.
            if (n > 10) {
                Init(laser_variety_, scans_, cur_scan_, cur_pose_, cur_odom_, frame_name_);
                log(common::error, "Too many CloudIcp fails. Reinit laser odom");
            }
        }
    }
    lodom_ms_ = msSince(t0);
    std::ostringstream os;
    os << std::setprecision(3) << "LODOM takes: " << lodom_ms_ << " coarse: " << coarse_ms_
       << " per step: " << per_step_ms_ << " cloud: " << cloud_ms_ << " update: " << update_ms_
       << " pose: " << cur_pose_.x << " " << cur_pose_.y << " " << cur_pose_.theta << " odom:" << stateText(cur_odom_)
       << " odom_motion: " << odom_motion_.x << " " << odom_motion_.y << " " << odom_motion_.theta;
    log(common::info, os.str());
}

// Returns whether cur_pose_ can serve as the start of the ICP stages. On success it may have been
// replaced by the matcher's pose or by a mix of both; on failure it is left as predicted.
bool LaserOdom::CoarseMatch(std::vector<point<double>> const& points) {
    coarse_ok_ = false;
    coarse_rather_diff_ = false;
    coarse_select_ = 0;
    double const E = matchWeight2Map(temp_map_, transformFrame(points, cur_pose_), 2);
    weight_coarse_ = E;
    // The prediction already fits the map well enough, so the search is saved; select 0 and zero
    // differences record that the pose was kept.
    if (E >= params_->skip_coarse_weight) {
        coarse_ok_ = true;
        coarse_dist_diff_ = coarse_angle_diff_ = 0.0;
        std::ostringstream os;
        os << "Skip coarse match, weight_coarse: " << E;
        log(common::info, os.str());
        return true;
    }
    auto const t0 = Clock::now();
    // The local map's cells are at most 1: the kernel's peak, and a free update with a rate in [0, 1]
    // only lowers a cell (unknown cells become 0). With another rate nothing bounds them.
    double const rate = params_->change_rate;
    curve_matcher_.cell_max_ = rate >= 0.0 && rate <= 1.0 ? 1.0 : std::numeric_limits<double>::infinity();
    curve_matcher_.block_maxima_ = &temp_map_blocks_;
    curve_matcher_.SetFrame(&temp_map_, points, cur_pose_, pre_pose_, odom_motion_);
    bool initial_match = false;
    // Starts as the odometry motion, so the differences computed below are measured against that
    // same value.
    Pose motion = odom_motion_;
    double F = 0.0;
    Pose const R = curve_matcher_.GetResult(initial_match, coarse_ok_, F, motion);
    weight_coarse_ = F;
    double G = 0.0;
    coarse_angle_diff_ = std::fabs(wrapOdomAngle(motion.theta - odom_motion_.theta));
    // Predicted position with the matcher's heading, for the case where the turn is believed but
    // the shift is not.
    Pose const C(cur_pose_.x, cur_pose_.y, R.theta);
    if (coarse_ok_) {
        // Without variety the matched translation is not used at all, whatever its weight; only
        // the heading is taken. G is not computed on this path and is logged as 0.
        if (!laser_variety_) {
            log(common::warn, "CoarseMatch: cur laser not variety, select combination pose.");
            coarse_select_ = 2;
            cur_pose_ = C;
            coarse_dist_diff_ = 0.0;
        } else {
            coarse_dist_diff_ = std::hypot(motion.x - odom_motion_.x, motion.y - odom_motion_.y);
            coarse_rather_diff_ = coarse_dist_diff_ > params_->coarse_match_diff;
            G = matchWeight2Map(temp_map_, transformFrame(points, C), 2);
            CoarseSelection const sel = coarseSelect(E, F, G, coarse_rather_diff_, odom_hop_, coarse_dist_diff_);
            if (sel.hop_pick) log(common::warn, "Odom hop. Select Coarse");
            coarse_select_ = sel.select;
            // weight_coarse_ has to follow the pose that is really taken, because it held F up to
            // here.
            if (sel.select == 0) {
                weight_coarse_ = E;
            } else if (sel.select == 1) {
                weight_coarse_ = F;
                cur_pose_ = R;
            } else {
                weight_coarse_ = G;
                cur_pose_ = C;
            }
            // A failing selection comes with select 0, so cur_pose_ has not been touched when
            // Process restarts from it.
            if (sel.fail) {
                coarse_ok_ = false;
                log(common::error, "Coarse rather diff.");
            }
        }
        std::ostringstream os;
        os << std::setprecision(3) << "coarse diff: " << coarse_dist_diff_ << " " << coarse_angle_diff_ * kRadToDeg
           << "deg";
        log(common::info, os.str());
    }
    coarse_ms_ = msSince(t0);
    std::ostringstream os;
    os << "coarse select: " << coarse_select_ << std::setprecision(3) << " weight_all: " << E << " " << F << " " << G
       << " " << "initial match: " << (initial_match ? 1 : 0);
    log(common::info, os.str());
    return coarse_ok_;
}

// Fits the scan to the previous one as a relative motion, starting from the difference between
// cur_pose_ and pre_pose_. The motion is checked against the odometry and then added to pre_pose_.
// Returns false, with cur_pose_ unchanged, when the fit is discarded.
bool LaserOdom::PerStepIcp() {
    auto const t0 = Clock::now();
    per_step_variety_ = per_step_ok_ = false;
    // Declared before the tree so that it is destroyed after it; the tree is built over this
    // storage. With three points or fewer no tree is built and the fit gets a null pointer.
    boost::multi_array<float, 2> array;
    std::unique_ptr<KDTree> tree;
    if (pre_scan_.icp_points.size() > 3) tree.reset(buildKDTree(pre_scan_.icp_points, &array));
    IcpLoc icp(pre_scan_.icp_points, pre_scan_.icp_normals, tree.get(), cur_scan_.icp_points, cur_scan_.icp_normals,
               absoluteDifference(cur_pose_, pre_pose_), 0.05, 4.0, 0.94);
    double const residual = icp.Fit();
    Pose const m = icp.pose_;
    per_step_inliers_ = icp.cur_inliers_;
    // Kept for the cloud fit (moved out once the variety below has read them).
    bool const angles_known = icp.cur_normal_angles_.size() == cur_scan_.icp_normals.size() &&
                              icp.cur_normal_turns_.size() == cur_scan_.icp_normals.size();
    {
        std::ostringstream os;
        os << "per step motion: " << m.x << " " << m.y << " " << m.theta;
        log(common::info, os.str());
    }
    per_step_dist_diff_ = std::hypot(odom_motion_.x - m.x, odom_motion_.y - m.y);
    int const inliers = static_cast<int>(per_step_inliers_.size());
    // Written as a negated conjunction so that a NaN distance or residual, for which every
    // comparison is false, lands in the discard branch.
    if (!(per_step_dist_diff_ < 0.25 && inliers >= params_->min_inlier_cnt &&
          icp.inlier_ratio_ > params_->min_inlier_ratio && residual <= params_->max_residual)) {
        std::ostringstream os;
        os << "Discard per step icp. inliers: " << inliers << std::setprecision(2)
           << " inlier_ratio: " << icp.inlier_ratio_ << " residual: " << residual
           << " dist_diff: " << per_step_dist_diff_;
        log(common::debug, os.str());
    } else {
        std::vector<double> hist, means;
        per_step_variety_ =
            inlierVariety(cur_scan_.icp_normals, per_step_inliers_, hist, means, 8, &icp.cur_normal_angles_);
        per_step_angle_diff_ = std::fabs(wrapOdomAngle(odom_motion_.theta - m.theta));
        {
            std::ostringstream os;
            os << std::setprecision(3) << "per step diff: " << per_step_dist_diff_
               << " deg: " << per_step_angle_diff_ * kRadToDeg;
            log(common::info, os.str());
        }
        per_step_large_diff_ = per_step_dist_diff_ > params_->icp_diff;
        // Three outcomes: varied inliers and a small shift take the whole pose; inliers without
        // variety and a difference over either maximum reject the fit; everything else, including
        // varied inliers with a large shift, takes the heading alone.
        if (per_step_variety_ && !per_step_large_diff_) {
            per_step_ok_ = true;
            cur_pose_ = absoluteSum(pre_pose_, m);
        } else if (!per_step_variety_ && (per_step_dist_diff_ > params_->max_dist_icp_diff ||
                                          per_step_angle_diff_ > params_->max_angle_icp_diff)) {
            log(common::warn, "PerStepIcp failed: icp inlier laser not variety and diff is too large.");
        } else {
            per_step_ok_ = true;
            // The position from the coarse stage stays; only the heading is replaced, wrapped
            // because the sum of two angles may leave the range.
            cur_pose_.theta = wrapOdomAngle(pre_pose_.theta + m.theta);
            log(common::info, "PerStepIcp: Only use icp angle.");
        }
    }
    // Cleared on every run, so that angles of an earlier scan cannot pass the size test in
    // CloudIcp when this fit did not supply its own.
    scan_normal_angles_.clear();
    scan_normal_turns_.clear();
    if (angles_known) {
        // The normals are copied along as a key: CloudIcp compares them with its scan before it
        // reuses the angles.
        scan_normal_source_ = cur_scan_.icp_normals;
        scan_normal_angles_ = std::move(icp.cur_normal_angles_);
        scan_normal_turns_ = std::move(icp.cur_normal_turns_);
    }
    per_step_ms_ = msSince(t0);
    return per_step_ok_;
}

// Fits the scan to reference points in map coordinates, so the fitted pose is a map pose and needs
// no composition with pre_pose_. Must run after PerStepIcp, whose pose it starts from and whose
// angles it may reuse.
bool LaserOdom::CloudIcp() {
    auto const t0 = Clock::now();
    cloud_variety_ = cloud_ok_ = false;
    // Filtering works on this copy; cur_scan_ keeps all its points.
    cloud_scan_ = cur_scan_;
    std::vector<int> kept;
    if (laser_variety_)
        cloud_scan_.icp_points =
            FilterDynamicPoints(cur_pose_, cur_scan_.icp_points, cur_scan_.icp_normals, cloud_scan_.icp_normals, &kept);
    // The normals' angles of the per-step fit, where it worked them out for this scan's normals: those
    // of the kept points (every point where the scan was not filtered).
    std::vector<double> angles;
    std::vector<point<double>> turns;
    size_t const normals = cur_scan_.icp_normals.size();
    // Reuse needs equal lengths and byte-identical normals; a mismatch only means that the fit is
    // given no angles. The zero test keeps memcmp from being called with the possibly null data of
    // empty vectors.
    bool const angles_known = normals == cur_scan_.icp_points.size() && scan_normal_angles_.size() == normals &&
                              scan_normal_turns_.size() == normals && scan_normal_source_.size() == normals &&
                              (normals == 0 || std::memcmp(scan_normal_source_.data(), cur_scan_.icp_normals.data(),
                                                           normals * sizeof(point<double>)) == 0);
    if (angles_known && laser_variety_) {
        angles.reserve(kept.size());
        turns.reserve(kept.size());
        // Picks the angles by original index, so they stay parallel to the filtered normals: kept
        // = {0, 2, 5} yields entries 0, 2 and 5 in that order.
        for (int const i : kept) {
            angles.push_back(scan_normal_angles_[static_cast<size_t>(i)]);
            turns.push_back(scan_normal_turns_[static_cast<size_t>(i)]);
        }
    } else if (angles_known) {
        angles = scan_normal_angles_;
        turns = scan_normal_turns_;
    }
    std::vector<point<double>> const world = transformFrame(cloud_scan_.icp_points, cur_pose_);
    std::vector<point<double>> selected_normals;
    std::vector<point<double>> const selected = DownSampleWithRange2D(selected_normals, world);
    boost::multi_array<float, 2> array;
    std::unique_ptr<KDTree> tree;
    if (selected.size() > 3) tree.reset(buildKDTree(selected, &array));
    IcpLoc icp(selected, selected_normals, tree.get(), cloud_scan_.icp_points, cloud_scan_.icp_normals, cur_pose_,
               0.05, 4.0, 0.94);
    // Has to come before Fit to be of use; both vectors are moved from and must not be read
    // afterwards.
    if (angles_known) icp.GiveNormalAngles(std::move(angles), std::move(turns));
    double const residual = icp.Fit();
    Pose const P = icp.pose_;
    cloud_inliers_ = icp.cur_inliers_;
    {
        std::ostringstream os;
        os << "cloud_scan: " << cloud_scan_.icp_points.size() << " selected_ptc: " << selected.size()
           << " total_ptc: " << cloud_points_.size() << " pose:" << P.x << " " << P.y << " " << P.theta;
        log(common::info, os.str());
    }
    cloud_dist_diff_ = std::hypot(cur_pose_.x - P.x, cur_pose_.y - P.y);
    cloud_angle_diff_ = std::fabs(wrapOdomAngle(cur_pose_.theta - P.theta));
    int const inliers = static_cast<int>(cloud_inliers_.size());
    // Stricter than the per-step test: the shift is measured from cur_pose_ instead of the
    // odometry, and the heading is limited too. A correction of 2 degrees, 0.035 rad, is discarded
    // however good the residual is.
    if (!(cloud_dist_diff_ < 0.25 && cloud_angle_diff_ < kCloudIcpDiffAngleThres && inliers >= params_->min_inlier_cnt &&
          icp.inlier_ratio_ > params_->min_inlier_ratio && residual <= params_->max_residual)) {
        std::ostringstream os;
        os << "Discard cloud icp. inliers: " << inliers << std::setprecision(2)
           << " inlier_ratio: " << icp.inlier_ratio_ << " residual: " << residual << " diff: " << cloud_dist_diff_
           << " " << cloud_angle_diff_ * kRadToDeg;
        log(common::warn, os.str());
    } else {
        std::vector<double> hist, means;
        cloud_variety_ =
            inlierVariety(cloud_scan_.icp_normals, cloud_inliers_, hist, means, 8, &icp.cur_normal_angles_);
        {
            std::ostringstream os;
            os << std::setprecision(2) << "cloud diff: " << cloud_dist_diff_ << " deg:" << cloud_angle_diff_ * kRadToDeg;
            log(common::info, os.str());
        }
        cloud_large_diff_ = cloud_dist_diff_ > params_->icp_diff;
        // Same three outcomes as in PerStepIcp, with the pose already in map coordinates.
        if (cloud_variety_ && !cloud_large_diff_) {
            cloud_ok_ = true;
            cur_pose_ = P;
        } else if (!cloud_variety_ &&
                   (cloud_dist_diff_ > params_->max_dist_icp_diff || cloud_angle_diff_ > params_->max_angle_icp_diff)) {
            log(common::warn, "CloudIcp failed: icp inlier laser not variety and diff is too large.");
        } else {
            cloud_ok_ = true;
            cur_pose_.theta = wrapOdomAngle(P.theta);
            log(common::info, "CloudIcp: Only use icp angle.");
        }
    }
    cloud_ms_ = msSince(t0);
    return cloud_ok_;
}

YQ_ALGO_FILTER_END
