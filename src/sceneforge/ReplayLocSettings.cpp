// The replay's built-in localization settings text and its readers.
#include "sceneforge/ReplayLocSettings.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "yqCommon/JsonText.h"

namespace genvisdata {

std::string const& LocSettingsText() {
    static std::string const text = R"json({
        "laser_pose":[0,0,0],
        "min_use_range":1,
        "max_use_range":50.9,
        "vision_enable":0,
        "out_debug_image":0,
        "consist_thres":0.1,
        "motion_noise_dist":0.4,
        "motion_noise_angle":0.8,
        "laser_odom_noise_dist":0.2,
        "laser_odom_noise_angle":0.4,
        "min_noise_icp_fail_dist":0.04,
        "min_noise_icp_fail_theta":0.0262,
        "min_noise_icp_dist":0.015,
        "min_noise_icp_theta":0.0131,
        "min_particle_num":30,
        "trust_weight_global":0.15,
        "laser_odom_dist":0.15,
        "laser_odom_angle":0.0524,
        "seg_weight_thres":0.9,
        "min_seg_num":2,
        "min_seg_variety":0.3491,
        "skip_pose_optimize":1.5,
        "min_split_point":5,
        "dist_thres":0.05,
        "max_neighbor_dist":1,
        "min_keep_len":0.15,
        "max_keep_len":3,
        "initial_local_map_frame_cnt":2,
        "update_local_map_dist":8,
        "skip_coarse_weight":0.7,
        "initial_laser_odom_weight":1.5,
        "static_grid_thres":0.11,
        "icp_diff":0.03,
        "filter_front_scan":1,
        "coarse_match_diff":0.05,
        "y_noise_scale":2,
        "filter_width":3.4,
        "filter_dist":10,
        "heading_window":1,
        "particle_seed":7,
        "optimize_max_dist":0.3,
        "optimize_inlier_dist":0.3
})json";
    return text;
}

int GetParamFromJson(std::string const& key, nlohmann::json const& json, int fallback) {
    if (!json.is_object()) return fallback;
    auto const it = json.find(key);
    if (it == json.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned()) {
            auto const v = it->get<uint64_t>();
            return v <= static_cast<uint64_t>(std::numeric_limits<int>::max()) ? static_cast<int>(v) : fallback;
        }
        auto const v = it->get<int64_t>();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return fallback;
        return static_cast<int>(v);
    }
    if (it->is_number_float()) {
        double const v = std::trunc(it->get<double>());
        // A real past the int range has no int value: the fallback, not an undefined conversion.
        if (!(v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())) return fallback;
        return static_cast<int>(v);
    }
    return fallback;
}

double GetParamFromJson(std::string const& key, nlohmann::json const& json, double fallback) {
    if (!json.is_object()) return fallback;
    auto const it = json.find(key);
    if (it == json.end() || !it->is_number()) return fallback;
    return it->get<double>();
}

yqind_libs::LocalizationParamLaser ReplayLocParam() {
    nlohmann::json const settings = common::parseJson(LocSettingsText());
    yqind_libs::LocalizationParamLaser p;
    auto real = [&](char const* key, double fallback) { return GetParamFromJson(key, settings, fallback); };
    auto whole = [&](char const* key, int fallback) { return GetParamFromJson(key, settings, fallback); };
    p.min_use_range = whole("min_use_range", 1);
    p.max_use_range = real("max_use_range", 50.9);
    {
        // Only a JSON true switches the debug video on; the text's number 0 gives false.
        auto const it = settings.find("out_debug_image");
        p.out_debug_image = it != settings.end() && it->is_boolean() && it->get<bool>();
    }
    p.consist_thres = real("consist_thres", 0.1);
    p.motion_noise_dist = real("motion_noise_dist", 0.4);
    p.motion_noise_angle = real("motion_noise_angle", 0.8);
    p.laser_odom_noise_dist = real("laser_odom_noise_dist", 0.2);
    p.laser_odom_noise_angle = real("laser_odom_noise_angle", 0.4);
    p.min_noise_icp_fail_dist = real("min_noise_icp_fail_dist", 0.04);
    p.min_noise_icp_fail_theta = real("min_noise_icp_fail_theta", 0.0262);
    p.min_noise_icp_dist = real("min_noise_icp_dist", 0.015);
    p.min_noise_icp_theta = real("min_noise_icp_theta", 0.0131);
    p.min_particle_num = whole("min_particle_num", 30);
    p.trust_weight_global = real("trust_weight_global", 0.15);
    p.laser_odom_dist = real("laser_odom_dist", 0.15);
    p.laser_odom_angle = real("laser_odom_angle", 0.0524);
    p.seg_weight_thres = real("seg_weight_thres", 0.9);
    p.min_seg_num = whole("min_seg_num", 2);
    p.min_seg_variety = real("min_seg_variety", 0.3491);
    p.skip_pose_optimize = real("skip_pose_optimize", 1.5);
    p.min_split_point = whole("min_split_point", 5);
    p.dist_thres = real("dist_thres", 0.05);
    p.max_neighbor_dist = whole("max_neighbor_dist", 1);
    p.min_keep_len = real("min_keep_len", 0.15);
    p.max_keep_len = whole("max_keep_len", 3);
    p.initial_local_map_frame_cnt = whole("initial_local_map_frame_cnt", 2);
    p.update_local_map_dist = whole("update_local_map_dist", 8);
    p.skip_coarse_weight = real("skip_coarse_weight", 0.7);
    p.initial_laser_odom_weight_thres = whole("initial_laser_odom_weight_thres", 0);
    p.static_grid_thres = real("static_grid_thres", 0.11);
    p.icp_diff = real("icp_diff", 0.03);
    p.coarse_match_diff = real("coarse_match_diff", 0.05);
    // Settings of the processor's record beyond the keys above. The replay's odometry is one sample per
    // record, the first record published up to 100 times: averaging the last samples' headings would
    // lag every turn and hold the start heading. A fixed particle seed makes replays repeatable. The
    // text lets the map match correct a pose by up to 0.3 m with inliers within 0.3 m: records lie up
    // to metres apart, and after such a step the far points of a scan lie beyond 0.1 m of the map.
    p.reinit_jump_dist = real("reinit_jump_dist", p.reinit_jump_dist);
    p.reinit_jump_angle = real("reinit_jump_angle", p.reinit_jump_angle);
    p.global_jump_dist = real("global_jump_dist", p.global_jump_dist);
    p.global_jump_angle = real("global_jump_angle", p.global_jump_angle);
    p.pf_follow_dist = real("pf_follow_dist", p.pf_follow_dist);
    p.pf_follow_angle = real("pf_follow_angle", p.pf_follow_angle);
    p.optimize_max_dist = real("optimize_max_dist", 0.3);
    p.optimize_max_angle = real("optimize_max_angle", p.optimize_max_angle);
    p.optimize_inlier_dist = real("optimize_inlier_dist", 0.3);
    p.laser_odom_inlier_dist = real("laser_odom_inlier_dist", p.laser_odom_inlier_dist);
    p.heading_window = whole("heading_window", 1);
    p.heading_span = real("heading_span", p.heading_span);
    p.particle_seed = whole("particle_seed", 7);
    return p;
}

}  // namespace genvisdata
