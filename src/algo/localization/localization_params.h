#pragma once
// The parameter records of the laser-based localization, as the SDK's configuration document holds
// them under "laser_2d": tagRobotLocalizationParams with its two nested records ReflectorLocParams
// (reflector plates) and QrLocParams (floor tags).
//
// JSON: every record reads and writes its members in exactly the order of its member list (the order
// decides which member a failure names). Reading stops at the first refused member: members before it
// hold the new values, members after it keep theirs, and the handler's message reads
// "[member] json-value is <kind> but object is <type>." (nested records add their own "[name] " in
// front). Absent members keep their values; a null value reads nothing and succeeds; a value that is
// neither null nor an object fails without a message. Integer members take only JSON integers that
// fit 32 signed bits (50.0 is refused), floating members any number, booleans only true and false,
// texts only JSON strings (a number is refused), pose members {"x", "y", "theta"}.
// Writing puts every member in list order; a member already present in the target is replaced and
// moves to the end.
//
// Plain values: copy freely; the filters read them through a pointer to their owner's copy.
// The members without an initial value of their own start at 0 (the SDK's configurations give them).

#include <map>
#include <string>
#include <vector>

#include "JsonMaker/JsonRegister.h"
#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

struct ReflectorLocParams {
    int reflector_mode{0};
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
    double angle_step{0.00581194640914102};  // 0.333 degrees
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
    orientedpoint<double, double> laser_install;

    JSONMAKER_MEMBERS(reflector_mode, get_center_mode, max_range, min_range, min_intensity,
                      intensity_thres_percent, abnormal_intensity_thres, plate_length, circular_radius,
                      min_dist, diff_range_thres, angle_step, reflector_max_width_thres,
                      reflector_min_width_thres, filter_point_num_min_percent, filter_point_num_max_percent,
                      reflector_icp_residual, min_dist_filter_thres, max_num, min_num, enough_point_num_thres,
                      filter_by_max_intensity, use_reflector_region_origin, laser_install)
};

struct QrLocParams {
    double lose_qr_dist_thres{2.0};
    std::vector<std::string> invalid_qr_type;

    static constexpr char const* kJsonMembers = "lose_qr_dist_thres, invalid_qr_type";
    bool RegisterJsonToObject(::JsonMaker::JsonHandlerPrivate& handler, ::rapidjson::Value& value,
                              std::vector<std::string>& names);
    bool RegisterObjectToJson(::JsonMaker::JsonHandlerPrivate& handler, ::rapidjson::Value& value,
                              ::JsonMaker::JsonAllocator& allocator, std::vector<std::string>& names) const;
};

struct tagRobotLocalizationParams {
    orientedpoint<double, double> laser_install_pose;
    double max_use_range{10.0};
    double min_use_range{0.0};
    double motion_noise_dist{0.0};
    double motion_noise_angle{0.0};
    double trust_weight_global{0.0};
    double min_multiposes_weight{0.25};
    double consist_thres{0.0};
    int out_video{0};
    int out_video_segs{0};
    int out_video_laser_odom{0};
    int min_particle_num{0};
    double laser_odom_dist{0.0};
    double laser_odom_angle{0.0};
    double laser_odom_noise_dist{0.0};
    double laser_odom_noise_angle{0.0};
    double seg_weight_thres{0.0};
    int min_seg_num{0};
    double min_seg_variety{0.0};
    double min_noise_icp_fail_dist{0.0};
    double min_noise_icp_fail_theta{0.0};
    double min_noise_icp_dist{0.0};
    double min_noise_icp_theta{0.0};
    double y_noise_scale{0.0};
    double skip_pose_optimize{0.0};
    int min_split_point{0};
    double dist_thres{0.0};
    double max_neighbor_dist{0.0};
    double min_keep_len{0.0};
    double max_keep_len{0.0};
    double initial_laser_odom_weight_thres{0.0};
    double filter_width{0.0};
    double filter_dist{0.0};
    int use_perspective{0};
    int frame_buffer_size{50};
    int initial_local_map_frame_cnt{0};
    double update_local_map_dist{10.0};
    double skip_coarse_weight{0.0};
    double static_grid_thres{0.0001};
    double icp_diff{0.05};
    double coarse_match_diff{0.05};
    int min_inlier_cnt{20};
    double min_inlier_ratio{0.2};
    double max_residual{0.05};
    double change_rate{0.0};
    double max_map_range{10.0};
    double min_map_range{0.0};
    double free_map_range{7.0};
    double local_map_size{0.0};
    double merge_dist{0.0};
    double motion_update_dist{0.0};
    double motion_update_angle{0.0};
    double max_motion_dist_odom{0.0};
    double max_motion_angle_odom{0.0};
    double max_dist_icp_diff{0.0};
    double max_angle_icp_diff{0.0};
    int cloud_select_cnt{0};
    int cloud_select_step{0};
    int points_per_scan{1000};
    int abnormal_cnt_thres{0};
    int backnormal_cnt_thres{0};
    double abnormal_diff_dist_thres{0.0};
    double abnormal_diff_angle_thres{0.0};
    double min_compute_interval{0.0};
    int watch_dog{500};
    int mode{0};
    double double_laser_delta_dist{0.03};
    double double_laser_delta_angle{0.018325957145940153};
    int multi_laser_delta_time{-1};
    double process_thres_dist{0.1};
    double process_thres_angle{0.052359877559829};
    std::vector<int> loc_laser_location;
    std::map<std::string, orientedpoint<double, double>> laser_install_pose_map;
    int laser_odom_interval{50};
    ReflectorLocParams reflector_loc_params;
    int reflector_interval{10};
    int precise_failed_thres{10};
    bool reflector_loc_flag{false};
    int reflector_laser_location{-1};
    std::vector<std::string> loc_type;
    QrLocParams qr_loc_params;
    double vis_miss_match_dis_thre{6.0};
    // Polish every tracked pose on the map points (MonteCarloLocalization::PolishPose). On by default:
    // on the real logs it loses fewer runs than the filter without it and lowers every log's p95;
    // false turns it off. The localization module takes it from its settings ("map_polish").
    bool map_polish{true};

    // In memory only (no JSON member): printed by the Monte-Carlo localization's start-up log.
    int vision_enable{0};
    int front_laser_location{1};
    int back_laser_location{1000};

    // The 83 JSON member names in binding order.
    static char const* const kJsonMembers;
    bool RegisterJsonToObject(::JsonMaker::JsonHandlerPrivate& handler, ::rapidjson::Value& value,
                              std::vector<std::string>& names);
    bool RegisterObjectToJson(::JsonMaker::JsonHandlerPrivate& handler, ::rapidjson::Value& value,
                              ::JsonMaker::JsonAllocator& allocator, std::vector<std::string>& names) const;
};

bool operator==(ReflectorLocParams const& a, ReflectorLocParams const& b);
bool operator==(QrLocParams const& a, QrLocParams const& b);
// Compares every JSON member and the three in-memory members.
bool operator==(tagRobotLocalizationParams const& a, tagRobotLocalizationParams const& b);

YQ_ALGO_END
