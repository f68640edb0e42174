#pragma once
// The localization settings a robot ships, for the real-log acceptance runs: the rules of the parameter
// record that suit a robot's cycle (jump limits, the step toward the particle mean, the map match's
// correction bounds, the inlier distances of the map match and of the laser odometry, the processor's
// heading smoothing) as the replay's settings text gives them (genvisdata::ReplayLocParam), never values
// of the tests' own.

#include "loc/localization_param_laser.h"
#include "sceneforge/ReplayLocSettings.h"

namespace navtest {

inline void takeShippedSettings(yqind_libs::LocalizationParamLaser& param) {
    yqind_libs::LocalizationParamLaser const shipped = genvisdata::ReplayLocParam();
    param.reinit_jump_dist = shipped.reinit_jump_dist;
    param.reinit_jump_angle = shipped.reinit_jump_angle;
    param.global_jump_dist = shipped.global_jump_dist;
    param.global_jump_angle = shipped.global_jump_angle;
    param.pf_follow_dist = shipped.pf_follow_dist;
    param.pf_follow_angle = shipped.pf_follow_angle;
    param.optimize_max_dist = shipped.optimize_max_dist;
    param.optimize_max_angle = shipped.optimize_max_angle;
    param.optimize_inlier_dist = shipped.optimize_inlier_dist;
    param.laser_odom_inlier_dist = shipped.laser_odom_inlier_dist;
    param.heading_window = shipped.heading_window;
    param.heading_span = shipped.heading_span;
}

}  // namespace navtest
