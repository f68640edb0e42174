// The replay's built-in localization settings text and its readers.
#include "sceneforge/ReplayLocSettings.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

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
        "filter_dist":10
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

}  // namespace genvisdata
