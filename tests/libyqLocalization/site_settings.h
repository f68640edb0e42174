#pragma once
// The settings a robot's configuration gives the localization on the synthetic test site (the filters'
// tuned values), as the text of a "Localization" section, and the record the "Localization" parser
// makes of them for one lidar mounted at the robot's centre.

#include "params_parser/LocalizationParams.h"

namespace loctest {

inline constexpr char kSiteIni[] =
    "[Localization]\nloc_type=laser\nmode=0\nmotion_noise_dist=0.1\nmotion_noise_angle=0.1\n"
    "trust_weight_global=0.45\nconsist_thres=0.3\nmin_particle_num=100\nlaser_odom_dist=3.0\n"
    "laser_odom_angle=57.29578\nlaser_odom_noise_dist=0.05\nlaser_odom_noise_angle=0.05\nseg_weight_thres=0.7\n"
    "min_seg_num=2\nmin_seg_variety=20\nmin_noise_icp_fail_dist=0.05\nmin_noise_icp_fail_theta=1.14592\n"
    "min_noise_icp_dist=0.01\nmin_noise_icp_theta=0.28648\ny_noise_scale=2.0\nskip_pose_optimize=0.95\n"
    "initial_laser_odom_weight_thres=0.4\nframe_buffer_size=20\ninitial_local_map_frame_cnt=10\n"
    "update_local_map_dist=5.0\nskip_coarse_weight=0.6\nchange_rate=0.1\nmax_map_range=12.0\nmin_map_range=0.1\n"
    "free_map_range=8.0\nlocal_map_size=30.0\nmerge_dist=10.0\nmotion_update_dist=0.1\nmotion_update_angle=0.05\n"
    "max_dist_icp_diff=0.1\nmax_angle_icp_diff=2.86479\ncloud_select_cnt=2\ncloud_select_step=1\n"
    "abnormal_cnt_thres=3\nbacknormal_cnt_thres=5\nabnormal_diff_dist_thres=0.1\nabnormal_diff_angle_thres=2.86479\n"
    "min_compute_interval=1.0\n"
    // Plate recording: plates up to 4 m away, all of them kept, at least three.
    "max_range=4.0\nmax_num=0\nmin_num=3\n";

// kSiteIni (and `extra`, more "key=value" lines) through the "Localization" parser, with one lidar at
// location 1 mounted at the centre with the test kit's lidar geometry. Leaves no "Laser" record behind.
tagRobotLocalizationParams siteParams(char const* extra = "");

}  // namespace loctest
