/*
 * Converts the module's parameter records, which live in the global namespace, into the types of
 * the same name inside algo. The work is plain member-by-member assignment, so a member added to
 * both records but not listed here silently keeps the algo type's default. The nested reflector
 * record has its own converter, toReflectorParams; toFilterParams does not call it. Both functions
 * return a new value and leave their input unchanged.
 */
#include "algo/localization/loc_params_bridge.h"

#include <string>

namespace algo {

// The filters' parameter record from the module's record: every member both share.
tagRobotLocalizationParams toFilterParams(::tagRobotLocalizationParams const& m) {
    tagRobotLocalizationParams a;
// The macro needs the locals to be called a and m. A name missing from either record stops the
// build, while a differing numeric type would convert without an error.
#define YQ_COPY(name) a.name = m.name
    YQ_COPY(laser_install_pose);
    YQ_COPY(max_use_range);
    YQ_COPY(min_use_range);
    YQ_COPY(motion_noise_dist);
    YQ_COPY(motion_noise_angle);
    YQ_COPY(trust_weight_global);
    YQ_COPY(min_multiposes_weight);
    YQ_COPY(consist_thres);
    YQ_COPY(out_video);
    YQ_COPY(out_video_segs);
    YQ_COPY(out_video_laser_odom);
    YQ_COPY(min_particle_num);
    YQ_COPY(laser_odom_dist);
    YQ_COPY(laser_odom_angle);
    YQ_COPY(laser_odom_noise_dist);
    YQ_COPY(laser_odom_noise_angle);
    YQ_COPY(seg_weight_thres);
    YQ_COPY(min_seg_num);
    YQ_COPY(min_seg_variety);
    YQ_COPY(min_noise_icp_fail_dist);
    YQ_COPY(min_noise_icp_fail_theta);
    YQ_COPY(min_noise_icp_dist);
    YQ_COPY(min_noise_icp_theta);
    YQ_COPY(y_noise_scale);
    YQ_COPY(skip_pose_optimize);
    YQ_COPY(min_split_point);
    YQ_COPY(dist_thres);
    YQ_COPY(max_neighbor_dist);
    YQ_COPY(min_keep_len);
    YQ_COPY(max_keep_len);
    YQ_COPY(initial_laser_odom_weight_thres);
    YQ_COPY(filter_width);
    YQ_COPY(filter_dist);
    YQ_COPY(use_perspective);
    YQ_COPY(frame_buffer_size);
    YQ_COPY(initial_local_map_frame_cnt);
    YQ_COPY(update_local_map_dist);
    YQ_COPY(skip_coarse_weight);
    YQ_COPY(static_grid_thres);
    YQ_COPY(icp_diff);
    YQ_COPY(coarse_match_diff);
    YQ_COPY(min_inlier_cnt);
    YQ_COPY(min_inlier_ratio);
    YQ_COPY(max_residual);
    YQ_COPY(change_rate);
    YQ_COPY(max_map_range);
    YQ_COPY(min_map_range);
    YQ_COPY(free_map_range);
    YQ_COPY(local_map_size);
    YQ_COPY(merge_dist);
    YQ_COPY(motion_update_dist);
    YQ_COPY(motion_update_angle);
    YQ_COPY(max_motion_dist_odom);
    YQ_COPY(max_motion_angle_odom);
    YQ_COPY(max_dist_icp_diff);
    YQ_COPY(max_angle_icp_diff);
    YQ_COPY(cloud_select_cnt);
    YQ_COPY(cloud_select_step);
    YQ_COPY(points_per_scan);
    YQ_COPY(abnormal_cnt_thres);
    YQ_COPY(backnormal_cnt_thres);
    YQ_COPY(abnormal_diff_dist_thres);
    YQ_COPY(abnormal_diff_angle_thres);
    YQ_COPY(min_compute_interval);
    YQ_COPY(watch_dog);
    YQ_COPY(mode);
    YQ_COPY(double_laser_delta_dist);
    YQ_COPY(double_laser_delta_angle);
    YQ_COPY(multi_laser_delta_time);
    YQ_COPY(process_thres_dist);
    YQ_COPY(process_thres_angle);
    YQ_COPY(loc_laser_location);
    YQ_COPY(laser_odom_interval);
    YQ_COPY(reflector_interval);
    YQ_COPY(precise_failed_thres);
    YQ_COPY(reflector_loc_flag);
    YQ_COPY(reflector_laser_location);
    YQ_COPY(loc_type);
    YQ_COPY(vis_miss_match_dis_thre);
    YQ_COPY(map_polish);
    // These last three have no JSON name in the algo record, so reading that record from JSON
    // never sets them.
    YQ_COPY(vision_enable);
    YQ_COPY(front_laser_location);
    YQ_COPY(back_laser_location);
#undef YQ_COPY
    // Scans arrive in the robot frame (the lidar module applies the mounting).
    for (int location : {m.front_laser_location, m.back_laser_location}) {
        // The key is the location number as decimal text, so locations 1 and 1000 give "1" and
        // "1000". Equal front and back locations share one entry.
        a.laser_install_pose_map[std::to_string(location)] = orientedpoint<double, double>();
    }
    for (int location : m.loc_laser_location) {
        // A location already entered above is overwritten with the same origin pose, so repeats do
        // no harm.
        a.laser_install_pose_map[std::to_string(location)] = orientedpoint<double, double>();
    }
    // The nested record is copied by member because the two sides have different types.
    a.qr_loc_params.lose_qr_dist_thres = m.qr_loc_params.lose_qr_dist_thres;
    a.qr_loc_params.invalid_qr_type = m.qr_loc_params.invalid_qr_type;
    a.qr_loc_params.lose_qr_dist_thres = m.qr_loc_params.lose_qr_dist_thres;
    a.qr_loc_params.invalid_qr_type = m.qr_loc_params.invalid_qr_type;
    // reflector_loc_params leaves here with its header defaults, for example max_range 2.0,
    // whatever m holds.
    return a;
}

// The detector's parameter record from the module's: the same members under the filters' namespace.
ReflectorLocParams toReflectorParams(::ReflectorLocParams const& m) {
    // All 24 members are assigned below, so no header default survives in the result.
    ReflectorLocParams a;
#define YQ_COPY(name) a.name = m.name
    YQ_COPY(reflector_mode);
    YQ_COPY(get_center_mode);
    YQ_COPY(max_range);
    YQ_COPY(min_range);
    YQ_COPY(min_intensity);
    YQ_COPY(intensity_thres_percent);
    YQ_COPY(abnormal_intensity_thres);
    YQ_COPY(plate_length);
    YQ_COPY(circular_radius);
    YQ_COPY(min_dist);
    YQ_COPY(diff_range_thres);
    YQ_COPY(angle_step);
    YQ_COPY(reflector_max_width_thres);
    YQ_COPY(reflector_min_width_thres);
    YQ_COPY(filter_point_num_min_percent);
    YQ_COPY(filter_point_num_max_percent);
    YQ_COPY(reflector_icp_residual);
    YQ_COPY(min_dist_filter_thres);
    YQ_COPY(max_num);
    YQ_COPY(min_num);
    YQ_COPY(enough_point_num_thres);
    YQ_COPY(filter_by_max_intensity);
    YQ_COPY(use_reflector_region_origin);
    // Unlike the entries of laser_install_pose_map, this pose is taken over as configured and not
    // set to the origin.
    YQ_COPY(laser_install);
#undef YQ_COPY
    return a;
}

}  // namespace algo
