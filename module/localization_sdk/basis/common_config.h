#pragma once
// The SDK's configuration record, read from the client's JSON text (member list "map_name, map_path,
// cameraParams, laser_2d, dynamic_config"; every member optional, missing ones keep their defaults),
// and the result record that localizers pass along and the entry turns into tracking results.

#include <map>
#include <string>
#include <vector>

#include "JsonMaker/JsonRegister.h"
#include "algo/foundation/angle_units.h"
#include "algo/foundation/utils.h"
#include "algo/localization/camera_params.h"
#include "algo/localization/localization_params.h"
#include "include/yq_localization_sdk.h"

struct CommonConfig {
    std::string map_name;  // empty: no map is loaded
    std::string map_path;  // the map is read from map_path + "/" + map_name
    std::vector<sdk::algo::CameraParams> cameraParams;
    sdk::algo::tagRobotLocalizationParams laser_2d;
    std::map<std::string, std::string> dynamic_config;  // non-empty: a dynamic update

    JSONMAKER_MEMBERS(map_name, map_path, cameraParams, laser_2d, dynamic_config)
};

// The "laser_2d" record that a configuration text starts from: the record's own initial values, and
// for the members without one (motion noise, thresholds, particle counts, segment and laser-odometry
// settings; 0 in the record) the defaults of the robot's "Localization" section, angles in radians.
// Members the text gives replace them. Which lidars localize ("loc_laser_location") and their mounting
// ("laser_install_pose_map") have no default: a client sets them. The entry reads every text into
// this record, and so does each localizer that keeps its configuration from text to text.
inline sdk::algo::tagRobotLocalizationParams laserConfigDefaults() {
    constexpr double deg = sdk::algo::kDegToRad;
    sdk::algo::tagRobotLocalizationParams p;
    p.min_use_range = 0.3;
    p.motion_noise_dist = 0.4;
    p.motion_noise_angle = 0.8;
    p.trust_weight_global = 0.4;
    p.consist_thres = 0.1;
    p.min_particle_num = 30;
    p.laser_odom_dist = 0.15;
    p.laser_odom_angle = 3.0 * deg;
    p.laser_odom_noise_dist = 0.2;
    p.laser_odom_noise_angle = 0.4;
    p.seg_weight_thres = 0.9;
    p.min_seg_num = 2;
    p.min_seg_variety = 20.0 * deg;
    p.min_noise_icp_fail_dist = 0.05;
    p.min_noise_icp_fail_theta = 1.5 * deg;
    p.min_noise_icp_dist = 0.03;
    p.min_noise_icp_theta = 0.75 * deg;
    p.y_noise_scale = 1.5;
    p.skip_pose_optimize = 1.5;
    p.min_split_point = 5;
    p.dist_thres = 0.07;
    p.max_neighbor_dist = 2.0;
    p.min_keep_len = 0.08;
    p.max_keep_len = 3.0;
    p.initial_laser_odom_weight_thres = 1.5;
    p.filter_width = 1.0;
    p.filter_dist = 6.0;
    p.initial_local_map_frame_cnt = 4;
    p.skip_coarse_weight = 0.6;
    p.change_rate = 0.4;
    p.min_map_range = 0.3;
    p.local_map_size = 42.0;
    p.merge_dist = 3.0;
    p.motion_update_dist = 0.001;
    p.motion_update_angle = 0.001;
    p.max_motion_dist_odom = 0.5;
    p.max_motion_angle_odom = 20.0 * deg;
    p.max_dist_icp_diff = 0.12;
    p.max_angle_icp_diff = 10.0 * deg;
    p.cloud_select_cnt = 4;
    p.cloud_select_step = 1;
    p.abnormal_cnt_thres = 7;
    p.backnormal_cnt_thres = 2;
    p.abnormal_diff_dist_thres = 0.025;
    p.abnormal_diff_angle_thres = 2.0 * deg;
    p.min_compute_interval = 100.0;
    return p;
}

// The configuration a localizer keeps before its first text: every default, "laser_2d" as above.
inline CommonConfig configWithLaserDefaults() {
    CommonConfig config;
    config.laser_2d = laserConfigDefaults();
    return config;
}

// A localizer's result: the robot state (pose, speeds, time stamp), the source that produced it, its
// weight, and whether it may be used.
struct LocalizationResult {
    sdk::algo::RobotState state;
    YqDataSourceType source_type{YQ_SOURCE_LASER};
    double weight{0.0};
    bool valid{false};
};
