#pragma once
// The laser-odometry stage of the Monte-Carlo localizer, as the localizer sees it: it is set up from
// the localization parameters, restarted at a pose, fed one scan per frame, and reports the corrected
// odometry pose, this frame's motion, the registration residual (-1 without an accepted registration),
// whether the scan pins every direction, whether the wheels slipped or jumped, its downsampled scan and
// a scan merged from its last frames.
//
// ScanOdometryStage is the localizer's own: the navigation library's laser odometry (library profile),
// set up from the parameters as the localizer's initialisation gives them. WheelOdometryStage believes
// the wheel odometry (no registration, residual -1), so a localizer built with it leaves its
// laser-odometry state on the first moving frame and tracks with the particles alone.
//
// Threading: the owner's thread only.

#include <deque>
#include <memory>
#include <string>

#include "loc/localization_param_laser.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

// What one frame of the stage leaves for the localizer.
struct LaserOdomOutput {
    RobotPose corrected_pose;  // the odometry pose after correction by the scans
    RobotPose cur_motion;      // this frame's motion (robot frame of the previous frame)
    double residual{-1.0};     // registration residual, -1 when no registration was accepted
    bool variety{false};       // the registered scan constrains every direction
    bool odom_valid{true};     // false: the wheels report more travel than the laser sees
    bool odom_jump{false};     // the wheel odometry jumped this frame
    PointList scan_ds;         // the frame's downsampled scan (robot frame)
};

class LaserOdometryStage {
public:
    virtual ~LaserOdometryStage() = default;
    // Takes the stage's settings from the localization parameters.
    virtual void configure(LocalizationParamLaser const& param) = 0;
    // Restarts at a frame: its scan, wheel-odometry pose and corrected pose.
    virtual void init(PointList const& scan, RobotPose const& odom_pose, RobotPose const& pose,
                      std::string const& time) = 0;
    virtual void setLaserFrame(PointList const& scan, RobotPose const& odom_pose, bool variety,
                               std::string const& time) = 0;
    // Empties the consistency windows (on entering the laser-odometry state).
    virtual void clearWindows() = 0;
    // The last n frames' scans in the current frame's robot frame.
    virtual PointList getCurMergedScan(int n) const = 0;
    LaserOdomOutput const& output() const { return out_; }

protected:
    LaserOdomOutput out_;
};

class LaserOdometry;

class ScanOdometryStage : public LaserOdometryStage {
public:
    ScanOdometryStage();
    ~ScanOdometryStage() override;
    // The laser odometry's local-map and consistency settings from the parameters: first local-map
    // frames, recentring distance and frames (a tenth of a metre per frame), coarse skip weight, static
    // cell threshold, the two ICP differences, the registration's inlier distance
    // (laser_odom_inlier_dist) and the four consistency-window settings; point window 50 frames, range
    // margin 0.1 m, 10 cloud failures before a restart.
    void configure(LocalizationParamLaser const& param) override;
    // Restarts the laser odometry at `pose` (the scan's corrected pose) with `odom_pose` as its last
    // odometry input.
    void init(PointList const& scan, RobotPose const& odom_pose, RobotPose const& pose,
              std::string const& time) override;
    void setLaserFrame(PointList const& scan, RobotPose const& odom_pose, bool variety,
                       std::string const& time) override;
    void clearWindows() override;
    PointList getCurMergedScan(int n) const override;
    LaserOdometry& odometry() { return *odometry_; }

private:
    void publish();
    std::unique_ptr<LaserOdometry> odometry_;
};

class WheelOdometryStage : public LaserOdometryStage {
public:
    void configure(LocalizationParamLaser const& param) override;
    void init(PointList const& scan, RobotPose const& odom_pose, RobotPose const& pose,
              std::string const& time) override;
    void setLaserFrame(PointList const& scan, RobotPose const& odom_pose, bool variety,
                       std::string const& time) override;
    void clearWindows() override {}
    PointList getCurMergedScan(int n) const override;

    double downsample_resolution_{0.05};
    size_t kept_frames_{10};

private:
    struct Kept {
        PointList scan;
        RobotPose odom;
    };
    std::deque<Kept> frames_;
    RobotPose last_odom_;
    bool started_{false};
};

}  // namespace yqind_libs
