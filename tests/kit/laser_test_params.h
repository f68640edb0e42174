#pragma once
// The laser localization filters' parameter set of the tests: what a site configuration would give (the
// record's own defaults leave most at 0). The filter tests, the SDK tests (as the "laser_2d" member of
// their configuration) and the benchmarks all start from it.
//
// A template over the record, so that it fills the record of either build of the filters (the SDK's
// and the localization module's) and the kit needs neither of them.

namespace testkit {

template <typename Params>
void fillLaserTestParams(Params& p) {
    p.motion_noise_dist = 0.1;
    p.motion_noise_angle = 0.1;
    p.trust_weight_global = 0.45;
    p.consist_thres = 0.3;
    p.min_particle_num = 100;
    p.laser_odom_dist = 3.0;
    p.laser_odom_angle = 1.0;
    p.laser_odom_noise_dist = 0.05;
    p.laser_odom_noise_angle = 0.05;
    p.seg_weight_thres = 0.7;
    p.min_seg_num = 2;
    p.min_seg_variety = 0.34906585039886;
    p.min_noise_icp_fail_dist = 0.05;
    p.min_noise_icp_fail_theta = 0.02;
    p.min_noise_icp_dist = 0.01;
    p.min_noise_icp_theta = 0.005;
    p.y_noise_scale = 2.0;
    p.skip_pose_optimize = 0.95;
    p.initial_laser_odom_weight_thres = 0.4;
    p.frame_buffer_size = 20;
    p.initial_local_map_frame_cnt = 10;
    p.update_local_map_dist = 5.0;
    p.skip_coarse_weight = 0.6;
    p.static_grid_thres = 0.0001;
    p.change_rate = 0.1;
    p.max_map_range = 12.0;
    p.min_map_range = 0.1;
    p.free_map_range = 8.0;
    p.local_map_size = 30.0;
    p.merge_dist = 10.0;
    p.motion_update_dist = 0.1;
    p.motion_update_angle = 0.05;
    p.max_dist_icp_diff = 0.1;
    p.max_angle_icp_diff = 0.05;
    p.cloud_select_cnt = 2;
    p.cloud_select_step = 1;
    p.abnormal_cnt_thres = 3;
    p.backnormal_cnt_thres = 5;
    p.abnormal_diff_dist_thres = 0.1;
    p.abnormal_diff_angle_thres = 0.05;
    p.min_compute_interval = 1.0;
    // One lidar at location 1, mounted at the robot's centre.
    using Mount = typename decltype(p.laser_install_pose_map)::mapped_type;
    p.laser_install_pose_map["1"] = Mount(0, 0, 0);
}

}  // namespace testkit
