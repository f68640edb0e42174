#pragma once
// The laser-odometry stage of the Monte-Carlo localizer, as the localizer sees it: it is set up from
// the localization parameters, restarted at a pose, fed one scan per frame, and reports the corrected
// odometry pose, this frame's motion, the registration residual (-1 without an accepted registration),
// whether the scan pins every direction, whether the wheels slipped or jumped, its downsampled scan and
// a scan merged from its last frames.
//
// WheelOdometryStage stands in until the scan-registering laser odometry is wired in: it believes the
// wheel odometry (no registration, residual -1), so the localizer leaves its laser-odometry state on
// the first moving frame and tracks with the particles alone.
//
// Threading: the owner's thread only.

#include <deque>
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
