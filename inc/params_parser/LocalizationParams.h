#pragma once
// tagRobotLocalizationParams (alias RobotLocalizationParams): the one record of every setting of laser,
// reflector and floor-code localization, read from the configuration section "Localization" (with the
// lidar mounting from "Laser" and one switch from "Ability") by parseLocalizationConfig. Shared by the
// localization modules, the mapping module and the dispatch module; every user takes it from the
// registry with getConfigByCode<tagRobotLocalizationParams>("Localization", params).
//
// Angles are written in degrees in the section and held in radians (multiplied by the foundation's
// kDegToRad, 0.017453292519943);
// a default-constructed record already holds every angle in radians. A plain value: copies own their
// lists and map.
//
// JSON (JsonMaker/JsonMaker.h): 86 members under their own names (kJsonMembers), the nested records
// with all their members; the leading members, back_laser_install_pose, vision_enable, vision_only,
// front_laser_location and back_laser_location have no JSON member.

#include <QMap>
#include <QString>
#include <QVariant>

#include <map>
#include <string>
#include <vector>

#include "JsonMaker/JsonRegister.h"
#include "algo/foundation/angle_units.h"
#include "algo/foundation/utils.h"

class VosVariant;

// Reflector-plate detection and localization.
struct ReflectorLocParams {
    int reflector_mode{0};  // 0 plates, otherwise columns
    int get_center_mode{1};
    double max_range{2.0};
    double min_range{0.2};
    double min_intensity{500.0};
    double intensity_thres_percent{0.6};
    double abnormal_intensity_thres{1300.0};
    double plate_length{0.1};
    double circular_radius{0.025};
    double min_dist{0.3};
    double diff_range_thres{0.025};
    double angle_step{0.00581194640914102};  // of the reflector lidar, in its record's unit
    double reflector_max_width_thres{0.125};
    double reflector_min_width_thres{0.08};
    double filter_point_num_min_percent{0.3};
    double filter_point_num_max_percent{1.3};
    double reflector_icp_residual{0.000225};
    double min_dist_filter_thres{0.02};
    int max_num{2};
    int min_num{2};
    int enough_point_num_thres{3};
    bool filter_by_max_intensity{true};
    bool use_reflector_region_origin{false};
    algo::orientedpoint<double, double> laser_install;  // mounting pose of the reflector lidar

    JSONMAKER_MEMBERS(reflector_mode, get_center_mode, max_range, min_range, min_intensity,
                      intensity_thres_percent, abnormal_intensity_thres, plate_length, circular_radius,
                      min_dist, diff_range_thres, angle_step, reflector_max_width_thres,
                      reflector_min_width_thres, filter_point_num_min_percent, filter_point_num_max_percent,
                      reflector_icp_residual, min_dist_filter_thres, max_num, min_num, enough_point_num_thres,
                      filter_by_max_intensity, use_reflector_region_origin, laser_install)
};

// Floor-code localization.
struct QrLocParams {
    bool discard_edge_data{false};
    double lose_qr_dist_thres{5.0};
    double lose_qr_dist_after_rotate{2.5};
    std::vector<std::string> invalid_qr_type;

    JSONMAKER_MEMBERS(discard_edge_data, lose_qr_dist_thres, lose_qr_dist_after_rotate, invalid_qr_type)
};

struct tagRobotLocalizationParams {
    // The foundation's degree factor, in whichever of its two builds includes this record.
#if defined(YQ_ALGO_IN_SDK)
    static constexpr double kDegToRad = sdk::algo::kDegToRad;
#else
    static constexpr double kDegToRad = algo::kDegToRad;
#endif

    // Set by no configuration; carried with the record.
    int reserved_flag{0};
    double reserved_values[15]{};
    std::vector<algo::point<double>> reserved_points;

    algo::orientedpoint<double, double> laser_install_pose;       // front lidar
    algo::orientedpoint<double, double> back_laser_install_pose;  // back lidar
    double max_use_range{10.0};
    double min_use_range{0.3};
    double motion_noise_dist{0.4};
    double motion_noise_angle{0.8};
    double trust_weight_global{0.4};
    double min_multiposes_weight{0.25};
    double consist_thres{0.1};
    int vision_enable{0};
    bool vision_only{false};  // true: the localization module starts no worker
    int out_video{0};
    int out_video_segs{0};
    int out_video_laser_odom{0};
    int min_particle_num{30};
    double laser_odom_dist{0.15};
    double laser_odom_angle{3.0 * kDegToRad};
    double laser_odom_noise_dist{0.2};
    double laser_odom_noise_angle{0.4};
    double seg_weight_thres{0.9};
    int min_seg_num{2};
    double min_seg_variety{20.0 * kDegToRad};
    double min_noise_icp_fail_dist{0.05};
    double min_noise_icp_fail_theta{1.5 * kDegToRad};
    double min_noise_icp_dist{0.03};
    double min_noise_icp_theta{0.75 * kDegToRad};
    double y_noise_scale{1.5};
    double skip_pose_optimize{1.5};
    int min_split_point{5};
    double dist_thres{0.07};
    double max_neighbor_dist{2.0};
    double min_keep_len{0.08};
    double max_keep_len{3.0};
    double initial_laser_odom_weight_thres{1.5};
    double filter_width{1.0};
    double filter_dist{6.0};
    int use_perspective{0};
    int frame_buffer_size{70};
    int initial_local_map_frame_cnt{4};
    double update_local_map_dist{8.0};
    double skip_coarse_weight{0.6};
    double static_grid_thres{0.0001};
    double icp_diff{0.05};
    double coarse_match_diff{0.05};
    int min_inlier_cnt{20};
    double min_inlier_ratio{0.2};
    double max_residual{0.05};
    int laser_odom_interval{50};
    double change_rate{0.4};
    double max_map_range{10.0};
    double min_map_range{0.3};
    double free_map_range{7.0};
    double local_map_size{42.0};
    double merge_dist{3.0};
    double motion_update_dist{0.001};
    double motion_update_angle{0.001};
    double max_motion_dist_odom{0.5};
    double max_motion_angle_odom{20.0 * kDegToRad};
    double max_dist_icp_diff{0.12};
    double max_angle_icp_diff{10.0 * kDegToRad};
    int cloud_select_cnt{4};
    int cloud_select_step{1};
    int points_per_scan{667};
    int abnormal_cnt_thres{7};
    int backnormal_cnt_thres{2};
    double abnormal_diff_dist_thres{0.025};
    double abnormal_diff_angle_thres{0.034906585039886};
    double min_compute_interval{100.0};
    int watch_dog{500};  // ms; period of the "loc_state" watchdog entry
    int mode{0};         // -1 odometry only, 0 one lidar, 1 front and back lidar
    double double_laser_delta_dist{0.03};
    double double_laser_delta_angle{1.05 * kDegToRad};
    int multi_laser_delta_time{-1};
    int front_laser_location{1};
    int back_laser_location{1000};
    ReflectorLocParams reflector_loc_params;
    int reflector_interval{10};
    int precise_failed_thres{10};
    bool reflector_loc_flag{false};
    int reflector_laser_location{-1};  // -1: the front lidar
    double process_thres_dist{0.1};
    double process_thres_angle{0.052359877559829};
    std::vector<std::string> loc_type;                // "laser", "qr", "vision"
    std::vector<int> loc_laser_location;              // lidars serving localization, in order
    std::map<std::string, algo::orientedpoint<double, double>> laser_install_pose_map;  // by location
    QrLocParams qr_loc_params;
    bool open_slip_reset{false};
    double vis_miss_match_dis_thre{6.0};
    double loc_trans_ratio_x{1.0};
    double loc_trans_ratio_y{1.0};
    // Settings key and JSON member "map_polish": polish every tracked pose on the map points, on by
    // default ("false" turns it off); for frames that reach the filter 1 to 2 m apart, where the pose
    // optimisation's single step corrects only part of the prior's offset. The SDK-backed module hands
    // it to the SDK inside "laser_2d".
    bool map_polish{true};

    static char const* const kJsonMembers;
    JSONMAKER_MEMBERS_LIST(
        kJsonMembers, laser_install_pose, max_use_range, min_use_range, motion_noise_dist, motion_noise_angle,
        trust_weight_global, min_multiposes_weight, consist_thres, out_video, out_video_segs, out_video_laser_odom,
        min_particle_num, laser_odom_dist, laser_odom_angle, laser_odom_noise_dist, laser_odom_noise_angle,
        seg_weight_thres, min_seg_num, min_seg_variety, min_noise_icp_fail_dist, min_noise_icp_fail_theta,
        min_noise_icp_dist, min_noise_icp_theta, y_noise_scale, skip_pose_optimize, min_split_point, dist_thres,
        max_neighbor_dist, min_keep_len, max_keep_len, initial_laser_odom_weight_thres, filter_width, filter_dist,
        use_perspective, frame_buffer_size, initial_local_map_frame_cnt, update_local_map_dist, skip_coarse_weight,
        static_grid_thres, icp_diff, coarse_match_diff, min_inlier_cnt, min_inlier_ratio, max_residual, change_rate,
        max_map_range, min_map_range, free_map_range, local_map_size, merge_dist, motion_update_dist,
        motion_update_angle, max_motion_dist_odom, max_motion_angle_odom, max_dist_icp_diff, max_angle_icp_diff,
        cloud_select_cnt, cloud_select_step, points_per_scan, abnormal_cnt_thres, backnormal_cnt_thres,
        abnormal_diff_dist_thres, abnormal_diff_angle_thres, min_compute_interval, watch_dog, mode,
        double_laser_delta_dist, double_laser_delta_angle, multi_laser_delta_time, process_thres_dist,
        process_thres_angle, loc_laser_location, laser_install_pose_map, laser_odom_interval, reflector_loc_params,
        reflector_interval, precise_failed_thres, reflector_loc_flag, reflector_laser_location, loc_type,
        open_slip_reset, qr_loc_params, vis_miss_match_dis_thre, loc_trans_ratio_x, loc_trans_ratio_y, map_polish)
};

using RobotLocalizationParams = tagRobotLocalizationParams;

// The parser of the configuration code "Localization": reads the section "Localization" of `config`,
// the lidar records of the code "Laser" and the record of "Ability" into a new record stored in `out`.
// Always true: a missing section, key or record gives the defaults; text that is no number gives 0;
// a ring size, count or step that would break the filters (frame_buffer_size, points_per_scan,
// cloud_select_cnt, cloud_select_step, min_particle_num, local_map_size at or below 0) gets its
// default with an error line naming the key. Notices go to the standard output.
bool parseLocalizationConfig(QString const& code, QMap<QString, QVariant> const& config, VosVariant& out);
