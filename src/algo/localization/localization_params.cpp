/*
 * Binds the localization records to JSON and compares them member by member. Reading and writing
 * both start by merging the record's comma-separated name list into names, then pair names with
 * member arguments purely by position. The name list, the read call and the write call must
 * therefore change together. ReflectorLocParams gets its binding from the macro in the header, so
 * only its comparison stands here. The comparisons do not use the name lists and have to be
 * extended by hand as well.
 */
#include "algo/localization/localization_params.h"

#include "JsonMaker/JsonMaker.h"
#include "algo/localization/json_strict.h"

YQ_ALGO_BEGIN

bool QrLocParams::RegisterJsonToObject(::JsonMaker::JsonHandlerPrivate& handler, ::rapidjson::Value& value,
                                       std::vector<std::string>& names) {
    ::JsonMaker::JsonHandlerPrivate::MergeMembersNames(names, kJsonMembers);
    // Position 0 is the distance and position 1 the text list, which goes through the strict
    // reader. The && keeps that order: if lose_qr_dist_thres is refused, invalid_qr_type is not
    // touched and keeps its old texts.
    return handler.SetMembersWith(names, 0, value, nullptr, lose_qr_dist_thres) &&
           json_strict::member(handler, names, 1, value, invalid_qr_type);
}

// Merges the same kJsonMembers as the reader, so what is written here can be read back under the
// same names.
bool QrLocParams::RegisterObjectToJson(::JsonMaker::JsonHandlerPrivate& handler, ::rapidjson::Value& value,
                                       ::JsonMaker::JsonAllocator& allocator,
                                       std::vector<std::string>& names) const {
    ::JsonMaker::JsonHandlerPrivate::MergeMembersNames(names, kJsonMembers);
    // One call covers both members, because the strict reader is needed only to check incoming
    // types.
    return handler.GetMembers(names, 0, value, allocator, lose_qr_dist_thres, invalid_qr_type);
}

// The pieces join into one string of 83 names, from laser_install_pose at position 0 to map_polish
// at position 82. Each piece but the last must end in a comma: without the one after
// motion_noise_angle, that name would fuse with trust_weight_global and every later name would
// move down one position, away from its member. The order must match the argument order in both
// functions below.
char const* const tagRobotLocalizationParams::kJsonMembers =
    "laser_install_pose, max_use_range, min_use_range, motion_noise_dist, motion_noise_angle, "
    "trust_weight_global, min_multiposes_weight, consist_thres, out_video, out_video_segs, "
    "out_video_laser_odom, min_particle_num, laser_odom_dist, laser_odom_angle, laser_odom_noise_dist, "
    "laser_odom_noise_angle, seg_weight_thres, min_seg_num, min_seg_variety, min_noise_icp_fail_dist, "
    "min_noise_icp_fail_theta, min_noise_icp_dist, min_noise_icp_theta, y_noise_scale, skip_pose_optimize, "
    "min_split_point, dist_thres, max_neighbor_dist, min_keep_len, max_keep_len, "
    "initial_laser_odom_weight_thres, filter_width, filter_dist, use_perspective, frame_buffer_size, "
    "initial_local_map_frame_cnt, update_local_map_dist, skip_coarse_weight, static_grid_thres, icp_diff, "
    "coarse_match_diff, min_inlier_cnt, min_inlier_ratio, max_residual, change_rate, max_map_range, "
    "min_map_range, free_map_range, local_map_size, merge_dist, motion_update_dist, motion_update_angle, "
    "max_motion_dist_odom, max_motion_angle_odom, max_dist_icp_diff, max_angle_icp_diff, cloud_select_cnt, "
    "cloud_select_step, points_per_scan, abnormal_cnt_thres, backnormal_cnt_thres, abnormal_diff_dist_thres, "
    "abnormal_diff_angle_thres, min_compute_interval, watch_dog, mode, double_laser_delta_dist, "
    "double_laser_delta_angle, multi_laser_delta_time, process_thres_dist, process_thres_angle, "
    "loc_laser_location, laser_install_pose_map, laser_odom_interval, reflector_loc_params, "
    "reflector_interval, precise_failed_thres, reflector_loc_flag, reflector_laser_location, loc_type, "
    "qr_loc_params, vis_miss_match_dis_thre, map_polish";

// Reads in three runs joined by &&: positions 0 to 78, then loc_type at 79, then 80 to 82. The
// start positions are literals, so a member inserted before loc_type means raising both 79 and 80
// by one. A failure leaves the record partly updated: if mode (position 65) is refused, positions
// 0 to 64 may already hold new values, while loc_type and the three members after it are not
// reached. A caller that needs all or nothing should read into a copy.
bool tagRobotLocalizationParams::RegisterJsonToObject(::JsonMaker::JsonHandlerPrivate& handler,
                                                      ::rapidjson::Value& value,
                                                      std::vector<std::string>& names) {
    ::JsonMaker::JsonHandlerPrivate::MergeMembersNames(names, kJsonMembers);
    // "loc_type" (member 80) is a list of texts that must be JSON strings; it is read by the strict
    // reader between the two runs of ordinary members.
    return handler.SetMembersWith(
               names, 0, value, nullptr, laser_install_pose, max_use_range, min_use_range, motion_noise_dist,
               motion_noise_angle, trust_weight_global, min_multiposes_weight, consist_thres, out_video, out_video_segs,
               out_video_laser_odom, min_particle_num, laser_odom_dist, laser_odom_angle, laser_odom_noise_dist,
               laser_odom_noise_angle, seg_weight_thres, min_seg_num, min_seg_variety, min_noise_icp_fail_dist,
               min_noise_icp_fail_theta, min_noise_icp_dist, min_noise_icp_theta, y_noise_scale, skip_pose_optimize,
               min_split_point, dist_thres, max_neighbor_dist, min_keep_len, max_keep_len,
               initial_laser_odom_weight_thres, filter_width, filter_dist, use_perspective, frame_buffer_size,
               initial_local_map_frame_cnt, update_local_map_dist, skip_coarse_weight, static_grid_thres, icp_diff,
               coarse_match_diff, min_inlier_cnt, min_inlier_ratio, max_residual, change_rate, max_map_range,
               min_map_range, free_map_range, local_map_size, merge_dist, motion_update_dist, motion_update_angle,
               max_motion_dist_odom, max_motion_angle_odom, max_dist_icp_diff, max_angle_icp_diff, cloud_select_cnt,
               cloud_select_step, points_per_scan, abnormal_cnt_thres, backnormal_cnt_thres, abnormal_diff_dist_thres,
               abnormal_diff_angle_thres, min_compute_interval, watch_dog, mode, double_laser_delta_dist,
               double_laser_delta_angle, multi_laser_delta_time, process_thres_dist, process_thres_angle,
               loc_laser_location, laser_install_pose_map, laser_odom_interval, reflector_loc_params,
               reflector_interval, precise_failed_thres, reflector_loc_flag, reflector_laser_location) &&
           json_strict::member(handler, names, 79, value, loc_type) &&
           handler.SetMembersWith(names, 80, value, nullptr, qr_loc_params, vis_miss_match_dis_thre, map_polish);
}

// Writes the record under the names the reader uses, nested records included, and leaves the
// object itself unchanged.
bool tagRobotLocalizationParams::RegisterObjectToJson(::JsonMaker::JsonHandlerPrivate& handler,
                                                      ::rapidjson::Value& value,
                                                      ::JsonMaker::JsonAllocator& allocator,
                                                      std::vector<std::string>& names) const {
    ::JsonMaker::JsonHandlerPrivate::MergeMembersNames(names, kJsonMembers);
    // Here loc_type sits in the single run, at position 79 between reflector_laser_location and
    // qr_loc_params. Swapping two arguments of one type, such as max_use_range and min_use_range,
    // would still compile and would store each value under the other's name. vision_enable,
    // front_laser_location and back_laser_location are not written: a record with
    // front_laser_location 5, read back into a fresh one, gives 1 there, and the two then compare
    // unequal.
    return handler.GetMembers(
        names, 0, value, allocator, laser_install_pose, max_use_range, min_use_range, motion_noise_dist,
        motion_noise_angle, trust_weight_global, min_multiposes_weight, consist_thres, out_video, out_video_segs,
        out_video_laser_odom, min_particle_num, laser_odom_dist, laser_odom_angle, laser_odom_noise_dist,
        laser_odom_noise_angle, seg_weight_thres, min_seg_num, min_seg_variety, min_noise_icp_fail_dist,
        min_noise_icp_fail_theta, min_noise_icp_dist, min_noise_icp_theta, y_noise_scale, skip_pose_optimize,
        min_split_point, dist_thres, max_neighbor_dist, min_keep_len, max_keep_len, initial_laser_odom_weight_thres,
        filter_width, filter_dist, use_perspective, frame_buffer_size, initial_local_map_frame_cnt,
        update_local_map_dist, skip_coarse_weight, static_grid_thres, icp_diff, coarse_match_diff, min_inlier_cnt,
        min_inlier_ratio, max_residual, change_rate, max_map_range, min_map_range, free_map_range, local_map_size,
        merge_dist, motion_update_dist, motion_update_angle, max_motion_dist_odom, max_motion_angle_odom,
        max_dist_icp_diff, max_angle_icp_diff, cloud_select_cnt, cloud_select_step, points_per_scan, abnormal_cnt_thres,
        backnormal_cnt_thres, abnormal_diff_dist_thres, abnormal_diff_angle_thres, min_compute_interval, watch_dog,
        mode, double_laser_delta_dist, double_laser_delta_angle, multi_laser_delta_time, process_thres_dist,
        process_thres_angle, loc_laser_location, laser_install_pose_map, laser_odom_interval, reflector_loc_params,
        reflector_interval, precise_failed_thres, reflector_loc_flag, reflector_laser_location, loc_type, qr_loc_params,
        vis_miss_match_dis_thre, map_polish);
}

// Also serves the comparison of the whole localization record, which applies == to its
// reflector_loc_params. A new member needs an entry here and in the header's JSONMAKER_MEMBERS
// list, otherwise records that differ only in it count as equal.
bool operator==(ReflectorLocParams const& a, ReflectorLocParams const& b) {
    // The double members are compared exactly, with no tolerance: a reflector_icp_residual of
    // 0.000225 differs from 0.000226. A NaN in any of them makes a record unequal even to itself.
    return a.reflector_mode == b.reflector_mode && a.get_center_mode == b.get_center_mode &&
           a.max_range == b.max_range && a.min_range == b.min_range && a.min_intensity == b.min_intensity &&
           a.intensity_thres_percent == b.intensity_thres_percent &&
           a.abnormal_intensity_thres == b.abnormal_intensity_thres && a.plate_length == b.plate_length &&
           a.circular_radius == b.circular_radius && a.min_dist == b.min_dist &&
           a.diff_range_thres == b.diff_range_thres && a.angle_step == b.angle_step &&
           a.reflector_max_width_thres == b.reflector_max_width_thres &&
           a.reflector_min_width_thres == b.reflector_min_width_thres &&
           a.filter_point_num_min_percent == b.filter_point_num_min_percent &&
           a.filter_point_num_max_percent == b.filter_point_num_max_percent &&
           a.reflector_icp_residual == b.reflector_icp_residual &&
           a.min_dist_filter_thres == b.min_dist_filter_thres && a.max_num == b.max_num &&
           a.min_num == b.min_num && a.enough_point_num_thres == b.enough_point_num_thres &&
           a.filter_by_max_intensity == b.filter_by_max_intensity &&
           a.use_reflector_region_origin == b.use_reflector_region_origin &&
           a.laser_install == b.laser_install;
}

// Used for qr_loc_params when two whole localization records are compared.
bool operator==(QrLocParams const& a, QrLocParams const& b) {
    // The text lists must agree in length, order and repeats: {"a", "b"} is not equal to {"b",
    // "a"}.
    return a.lose_qr_dist_thres == b.lose_qr_dist_thres && a.invalid_qr_type == b.invalid_qr_type;
}

// Covers 86 members: the 83 with JSON names and the three held only in memory. Two records that
// write identical JSON can therefore still be unequal.
bool operator==(tagRobotLocalizationParams const& a, tagRobotLocalizationParams const& b) {
    // The chain stops at the first difference. Lists compare in order, while
    // laser_install_pose_map compares by its sorted keys and their poses. So loc_laser_location
    // {1, 2} and {2, 1} make two records unequal, even though toFilterParams would build the same
    // pose map from both.
    return a.laser_install_pose == b.laser_install_pose && a.max_use_range == b.max_use_range &&
           a.min_use_range == b.min_use_range && a.motion_noise_dist == b.motion_noise_dist &&
           a.motion_noise_angle == b.motion_noise_angle && a.trust_weight_global == b.trust_weight_global &&
           a.min_multiposes_weight == b.min_multiposes_weight && a.consist_thres == b.consist_thres &&
           a.out_video == b.out_video && a.out_video_segs == b.out_video_segs &&
           a.out_video_laser_odom == b.out_video_laser_odom && a.min_particle_num == b.min_particle_num &&
           a.laser_odom_dist == b.laser_odom_dist && a.laser_odom_angle == b.laser_odom_angle &&
           a.laser_odom_noise_dist == b.laser_odom_noise_dist &&
           a.laser_odom_noise_angle == b.laser_odom_noise_angle && a.seg_weight_thres == b.seg_weight_thres &&
           a.min_seg_num == b.min_seg_num && a.min_seg_variety == b.min_seg_variety &&
           a.min_noise_icp_fail_dist == b.min_noise_icp_fail_dist &&
           a.min_noise_icp_fail_theta == b.min_noise_icp_fail_theta &&
           a.min_noise_icp_dist == b.min_noise_icp_dist && a.min_noise_icp_theta == b.min_noise_icp_theta &&
           a.y_noise_scale == b.y_noise_scale && a.skip_pose_optimize == b.skip_pose_optimize &&
           a.min_split_point == b.min_split_point && a.dist_thres == b.dist_thres &&
           a.max_neighbor_dist == b.max_neighbor_dist && a.min_keep_len == b.min_keep_len &&
           a.max_keep_len == b.max_keep_len &&
           a.initial_laser_odom_weight_thres == b.initial_laser_odom_weight_thres &&
           a.filter_width == b.filter_width && a.filter_dist == b.filter_dist &&
           a.use_perspective == b.use_perspective && a.frame_buffer_size == b.frame_buffer_size &&
           a.initial_local_map_frame_cnt == b.initial_local_map_frame_cnt &&
           a.update_local_map_dist == b.update_local_map_dist &&
           a.skip_coarse_weight == b.skip_coarse_weight && a.static_grid_thres == b.static_grid_thres &&
           a.icp_diff == b.icp_diff && a.coarse_match_diff == b.coarse_match_diff &&
           a.min_inlier_cnt == b.min_inlier_cnt && a.min_inlier_ratio == b.min_inlier_ratio &&
           a.max_residual == b.max_residual && a.change_rate == b.change_rate &&
           a.max_map_range == b.max_map_range && a.min_map_range == b.min_map_range &&
           a.free_map_range == b.free_map_range && a.local_map_size == b.local_map_size &&
           a.merge_dist == b.merge_dist && a.motion_update_dist == b.motion_update_dist &&
           a.motion_update_angle == b.motion_update_angle &&
           a.max_motion_dist_odom == b.max_motion_dist_odom &&
           a.max_motion_angle_odom == b.max_motion_angle_odom && a.max_dist_icp_diff == b.max_dist_icp_diff &&
           a.max_angle_icp_diff == b.max_angle_icp_diff && a.cloud_select_cnt == b.cloud_select_cnt &&
           a.cloud_select_step == b.cloud_select_step && a.points_per_scan == b.points_per_scan &&
           a.abnormal_cnt_thres == b.abnormal_cnt_thres && a.backnormal_cnt_thres == b.backnormal_cnt_thres &&
           a.abnormal_diff_dist_thres == b.abnormal_diff_dist_thres &&
           a.abnormal_diff_angle_thres == b.abnormal_diff_angle_thres &&
           a.min_compute_interval == b.min_compute_interval && a.watch_dog == b.watch_dog &&
           a.mode == b.mode && a.double_laser_delta_dist == b.double_laser_delta_dist &&
           a.double_laser_delta_angle == b.double_laser_delta_angle &&
           a.multi_laser_delta_time == b.multi_laser_delta_time &&
           a.process_thres_dist == b.process_thres_dist && a.process_thres_angle == b.process_thres_angle &&
           a.loc_laser_location == b.loc_laser_location &&
           a.laser_install_pose_map == b.laser_install_pose_map &&
           a.laser_odom_interval == b.laser_odom_interval &&
           a.reflector_loc_params == b.reflector_loc_params && a.reflector_interval == b.reflector_interval &&
           a.precise_failed_thres == b.precise_failed_thres && a.reflector_loc_flag == b.reflector_loc_flag &&
           a.reflector_laser_location == b.reflector_laser_location && a.loc_type == b.loc_type &&
           a.qr_loc_params == b.qr_loc_params && a.vis_miss_match_dis_thre == b.vis_miss_match_dis_thre &&
           a.map_polish == b.map_polish && a.vision_enable == b.vision_enable &&
           a.front_laser_location == b.front_laser_location && a.back_laser_location == b.back_laser_location;
}

YQ_ALGO_END
