#pragma once
// LocalizationParamLaser, the one record of every tuning value of laser localization: lidar mounting,
// range window, particle-filter noise, acceptance thresholds of the global search, the segment
// extractor's settings and the settings the localizer hands to its laser odometry. A plain value: the
// owner fills one (member defaults, then its configuration), and the localizer copies it whole.
// Angles in radians, distances in metres unless a name says otherwise.
//
// defaultLocalizationParamLaser() is the tuned set the laser localization processor answers from its
// getDefaultParam: the member defaults with the tuned fields overwritten.

#include <cstdint>
#include <string>

#include "nav/base/nav_types.h"

namespace yqind_libs {

struct LocalizationParamLaser {
    double pf_follow_dist{0.002};  // largest step toward the particle mean per frame
    double pf_follow_angle{0.005};
    double optimize_gain_ratio{1.1};  // a matched pose must weigh more than ratio x prior + offset
    double optimize_gain_offset{0.0};
    double small_laser_time_diff{50.0};  // milliseconds
    std::string laser_name{"LASER_E"};
    bool vision_enable{false};
    std::string aux_name;
    RobotPose laser_pose;
    RobotPose aux_pose;
    RobotPose small_laser_pose;
    double odom_check_angle{0.03};
    double odom_check_dist{0.2};
    int32_t odom_check_frames{6};
    int32_t aux_count{3};
    bool out_debug_image{false};
    int32_t min_particle_num{50};
    int32_t max_particle_num{500};
    double max_use_range{80.0};
    double min_use_range{0.0};
    double motion_noise_dist{0.05};  // per metre of motion
    double motion_noise_angle{0.9};  // per radian of motion
    double trust_weight_global{0.7};
    double consist_thres{0.5};
    double laser_odom_dist{30.0};
    double laser_odom_angle{2.9845130209103035};
    double laser_odom_noise_dist{0.01};
    double laser_odom_noise_angle{0.02};
    double seg_weight_thres{0.9};
    int32_t min_seg_num{2};
    double min_seg_variety{0.34906585039886};  // deg2rad(20)
    double min_noise_icp_fail_dist{0.1};
    double min_noise_icp_fail_theta{0.139626340159544};  // deg2rad(8)
    int32_t max_see_through_rays{360};
    double min_noise_icp_dist{0.01};
    double min_noise_icp_theta{0.052359877559829};  // deg2rad(3)
    double skip_pose_optimize{0.99};
    int32_t min_split_point{8};
    double dist_thres{0.05};
    double max_neighbor_dist{1.0};
    double min_keep_len{0.2};
    double max_keep_len{2.0};
    int32_t initial_local_map_frame_cnt{6};
    double update_local_map_dist{10.0};
    double skip_coarse_weight{0.6};
    double static_grid_thres{0.1353};
    double icp_diff{0.03};
    double coarse_match_diff{0.05};  // read by nothing
    double initial_laser_odom_weight_thres{1.2};
    bool filter_laser_odom_scan{true};
    int32_t aux_limit{50};
    int32_t skip_odom_angle_check{1};

    // Rules of the localizer and the processor that suit a robot's cycle (frames 5 to 10 cm and a few
    // degrees apart), as settings at the values those rules give. A feed of frames metres apart (a
    // sparse log, a replay of records far apart) needs other values for them.
    // Odometry steps taken for jumps and zeroed: in the frames that re-initialise after an exact pose,
    // and during the global search.
    double reinit_jump_dist{0.3};
    double reinit_jump_angle{0.2};
    double global_jump_dist{0.5};
    double global_jump_angle{0.4};
    // Largest correction the map match may make to a pose; a larger one is discarded.
    double optimize_max_dist{0.15};
    double optimize_max_angle{0.104719755119660};  // deg2rad(6)
    // Inlier distances of the map match's registration and of the laser odometry's.
    double optimize_inlier_dist{0.1};
    double laser_odom_inlier_dist{0.1};
    // Odometry headings averaged into each sample's heading (1: none), of samples at most heading_span
    // seconds older than the new one.
    int32_t heading_window{4};
    double heading_span{0.3};
    // Seed of the particle filter's random particles, taken when the localizer first prepares its
    // filter; 0 (or below) seeds them from the clock.
    int32_t particle_seed{0};
};

// The tuned defaults: lidar 0.34 m ahead, 30 to 100 particles, range 100 m, motion noise 0.4 / 0.8,
// global trust 0.5, consistency 0.4, no debug video; every other field at its member default.
inline LocalizationParamLaser defaultLocalizationParamLaser() {
    LocalizationParamLaser p;
    p.laser_pose.x = 0.34;
    p.min_particle_num = 30;
    p.max_particle_num = 100;
    p.max_use_range = 100.0;
    p.motion_noise_dist = 0.4;
    p.motion_noise_angle = 0.8;
    p.trust_weight_global = 0.5;
    p.consist_thres = 0.4;
    p.laser_name = "LASER_E";
    p.out_debug_image = false;
    return p;
}

}  // namespace yqind_libs
