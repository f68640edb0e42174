// The Monte-Carlo localizer's laser-odometry stage over the navigation library's laser odometry.
#include <cmath>

#include "loc/laser_odometry.h"
#include "loc/mcl/laser_odom_stage.h"

namespace yqind_libs {

ScanOdometryStage::ScanOdometryStage() : odometry_(std::make_unique<LaserOdometry>("LODOM")) {}

ScanOdometryStage::~ScanOdometryStage() = default;

void ScanOdometryStage::configure(LocalizationParamLaser const& param) {
    LaserOdometry& lo = *odometry_;
    lo.temp_map_init_frames_ = param.initial_local_map_frame_cnt;
    lo.temp_map_reset_dist_ = param.update_local_map_dist;
    // The frame limit is derived from the distance limit, one frame per 0.1 m with the fraction
    // cut off: 0.25 gives 2 frames, and anything below 0.1 gives 0.
    lo.temp_map_reset_frames_ = static_cast<int32_t>(std::trunc(param.update_local_map_dist / 0.1));
    lo.skip_coarse_weight_ = param.skip_coarse_weight;
    lo.static_grid_thres_ = param.static_grid_thres;
    lo.icp_diff_ = param.icp_diff;
    lo.icp_max_dist_ = param.laser_odom_inlier_dist;
    lo.cloud_icp_diff_ = param.icp_diff;
    lo.window_dist_thres_ = param.odom_check_dist;
    lo.window_angle_thres_ = param.odom_check_angle;
    lo.window_size_ = param.odom_check_frames;
    lo.skip_angle_check_ = param.skip_odom_angle_check;
    // These three are constants, not parameters; each configure() call writes them again over
    // whatever was set in between.
    lo.icp_window_frames_ = 50;
    lo.range_margin_ = 0.1;
    lo.max_icp_fail_ = 10;
}

void ScanOdometryStage::init(PointList const& scan, RobotPose const& odom_pose, RobotPose const& pose,
                             std::string const& time) {
    // The odometry takes the two poses in the opposite order to this method. Both have the same
    // type, so a mix-up would still compile.
    odometry_->init(scan, pose, odom_pose, time);
    publish();
}

void ScanOdometryStage::setLaserFrame(PointList const& scan, RobotPose const& odom_pose, bool variety,
                                      std::string const& time) {
    odometry_->setLaserFrame(scan, odom_pose, variety, time);
    publish();
}

// Empties both windows together and does not call publish(), so out_ keeps the results of the last
// frame.
void ScanOdometryStage::clearWindows() {
    odometry_->laser_window_.clear();
    odometry_->odom_window_.clear();
}

PointList ScanOdometryStage::getCurMergedScan(int n) const { return odometry_->getCurMergedScan(n); }

// Has to follow every call that advances the odometry, or out_ would still describe the previous
// frame. The corrected pose is read from the current frame's odom_pose.
void ScanOdometryStage::publish() {
    LaserOdometry const& lo = *odometry_;
    out_.corrected_pose = lo.cur_frame_.odom_pose;
    out_.cur_motion = lo.cur_motion_;
    out_.residual = lo.cloud_residual_;
    out_.variety = lo.cloud_variety_;
    out_.odom_valid = lo.odom_valid_;
    out_.odom_jump = lo.odom_jump_;
    out_.scan_ds = lo.cur_scan_ds_;
}

}  // namespace yqind_libs
