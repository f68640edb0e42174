#pragma once
// cloudspot's run configuration ("offline_config.json"): work mode, folders, what to run, the library
// settings; paths resolved against the configuration's folder, defaults filled in, checked.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace cloudspot {

struct RunConfig {
    int work_mode = 1;  // 0 = 2D, 1 = 3D
    std::string resource_path;
    std::filesystem::path mapping_data_dir;
    std::filesystem::path compare_data_dir;
    std::string pose_log;
    std::string pose_log_source;  // "config", "YQ_FEAT_POSE_LOG", "POSE_LOG" or "search"
    std::string map_cache_dir;
    std::filesystem::path output_dir;
    bool mapping_enabled = false;
    bool compare_enabled = true;
    bool clear_map_cache = false;
    int mapping_max_frames = 0;
    int compare_max_frames = 0;
    int holdout_count = 0;
    uint32_t seed = 0;
    bool seed_given = false;
    std::shared_ptr<nlohmann::json const> algorithm_config;  // null, or a copy of an object
    bool region_enabled = false;
    int region_top_n = 5;
    double region_box[4] = {0, 0, 0, 0};
    std::vector<std::filesystem::path> query_dirs;
};

// Empty text: empty path; a relative one joined to the folder; normalised lexically.
std::filesystem::path ResolveJsonPath(std::filesystem::path const& configDir, std::string const& text);
std::string ResolveJsonPathString(std::filesystem::path const& configDir, std::string const& text);

// The first existing regular file among YQ_FEAT_POSE_LOG, POSE_LOG, pose.log in and above the mapping
// folder, the same for the compare folder, and pose.log in the base folder; empty when none.
std::string AutoResolvePoseLog(std::filesystem::path const& base, std::filesystem::path const& mappingDir,
                               std::filesystem::path const& compareDir, std::string* source = nullptr);

// True and the configuration, or false and the message.
bool LoadRunConfig(std::string const& path, RunConfig& config, std::string& error);

}  // namespace cloudspot
