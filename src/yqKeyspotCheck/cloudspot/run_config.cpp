// Reading of the run configuration.
#include "yqKeyspotCheck/cloudspot/run_config.h"
#include "yqCommon/JsonText.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

namespace cloudspot {

namespace fs = std::filesystem;

// Text with a root directory stands by itself; other text hangs off configDir, so "../maps" under
// /cfg/run gives /cfg/maps. The clean-up works on the text alone: the target needn't exist and
// symbolic links aren't followed. Empty text must stay empty, because LoadRunConfig reads an empty
// path as a setting that was not given.
fs::path ResolveJsonPath(fs::path const& configDir, std::string const& text) {
    if (text.empty()) return {};
    fs::path p(text);
    if (!p.has_root_directory()) p = configDir / p;
    return p.lexically_normal();
}

std::string ResolveJsonPathString(fs::path const& configDir, std::string const& text) {
    return ResolveJsonPath(configDir, text).string();
}

// Gathers the candidates in order of priority, then returns the first that is a regular file. When
// none is, the result is empty and *source is left alone.
std::string AutoResolvePoseLog(fs::path const& base, fs::path const& mappingDir, fs::path const& compareDir,
                               std::string* source) {
    std::vector<fs::path> candidates;
    std::vector<std::string> sources;
    for (char const* name : {"YQ_FEAT_POSE_LOG", "POSE_LOG"}) {
        char const* value = std::getenv(name);
        // A variable set to nothing counts as unset. Both lists grow together here, so sources[i]
        // names candidates[i] for this leading part of the list only.
        if (value != nullptr && *value != '\0') {
            candidates.emplace_back(value);
            sources.emplace_back(name);
        }
    }
    // For /data/map this adds /data/map/pose.log and then /data/pose.log. An empty folder is
    // skipped, otherwise its candidate would be a bare "pose.log" looked up under base.
    for (fs::path const& dir : {mappingDir, compareDir}) {
        if (dir.empty()) continue;
        candidates.push_back(dir / "pose.log");
        candidates.push_back(dir.parent_path() / "pose.log");
    }
    candidates.push_back(base / "pose.log");
    for (size_t i = 0; i < candidates.size(); ++i) {
        fs::path c = candidates[i];
        if (!c.has_root_directory()) c = base / c;
        c = c.lexically_normal();
        std::error_code ec;
        // With the error code overload a path that can't be examined gives false instead of
        // throwing, and the search goes on.
        if (fs::is_regular_file(c, ec)) {
            // Indexes past the end of sources are folder candidates. With only POSE_LOG set, index
            // 0 reports "POSE_LOG" and index 1 reports "search".
            if (source != nullptr) *source = i < sources.size() ? sources[i] : "search";
            return c.string();
        }
    }
    return {};
}

namespace {

using Json = nlohmann::json;

// Reads key of object into value when present; a value of the wrong type throws the reader's error.
template <typename T>
void runConfigRead(Json const& object, char const* key, T& value) {
    // An absent key leaves value as it was, so whatever the caller put there serves as the
    // default.
    auto const it = object.find(key);
    if (it != object.end()) value = it->get<T>();
}

Json const& runConfigSection(Json const& root, char const* key) {
    // Returned by reference when the section is missing or no object, so it has to outlive the
    // call. Reads from it find no keys and keep the defaults.
    static Json const empty = Json::object();
    auto const it = root.find(key);
    return it != root.end() && it->is_object() ? *it : empty;
}

}  // namespace

// Fills a local configuration in stages: read the members, find the pose log, derive the cache
// folder, then check what is required. The caller's out is assigned only at the very end, so a
// failure leaves it untouched. The final check tests error itself, which is not cleared here, so
// it must be empty on entry.
bool LoadRunConfig(std::string const& path, RunConfig& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "open failed";
        return false;
    }
    Json const root = common::parseJson(in, false);
    if (root.is_discarded() || !root.is_object()) {
        error = "invalid json";
        return false;
    }
    RunConfig c;
    // Made absolute first, because a bare file name has an empty parent path and relative settings
    // would then have no folder to start from.
    fs::path const configDir = fs::absolute(fs::path(path)).parent_path();
    try {
        auto const mode = root.find("work_mode");
        if (mode != root.end()) {
            if (mode->is_string()) {
                std::string text = mode->get<std::string>();
                // The spelling is compared without regard to case, so "3D" is accepted as "3d".
                // The lambda takes unsigned char because tolower is undefined for negative values
                // other than EOF.
                std::transform(text.begin(), text.end(), text.begin(),
                               [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
                if (text == "2d") {
                    c.work_mode = 0;
                } else if (text == "3d") {
                    c.work_mode = 1;
                } else {
                    error = "work_mode must be 2d or 3d";
                    return false;
                }
            } else {
                // Other numbers are let through here and caught by the range check after the try
                // block.
                c.work_mode = mode->get<int>();
            }
        }
        std::string text;
        // One string serves all the path settings, so it is reset before each read; without that,
        // a missing key would inherit the text of the previous setting.
        text.clear();
        runConfigRead(root, "resource_path", text);
        c.resource_path = ResolveJsonPathString(configDir, text);
        text.clear();
        runConfigRead(root, "pose_log", text);
        c.pose_log = ResolveJsonPathString(configDir, text);
        // The preset name survives when output_dir is absent; like a configured one it is resolved
        // against the configuration's folder. An explicit empty string gives an empty path
        // instead.
        text = "yq_keyspot_offline_output";
        runConfigRead(root, "output_dir", text);
        c.output_dir = ResolveJsonPath(configDir, text);
        text.clear();
        runConfigRead(root, "map_cache_dir", text);
        c.map_cache_dir = ResolveJsonPathString(configDir, text);
        runConfigRead(root, "clear_map_cache", c.clear_map_cache);
        Json const& mapping = runConfigSection(root, "mapping");
        text.clear();
        runConfigRead(mapping, "data_dir", text);
        c.mapping_data_dir = ResolveJsonPath(configDir, text);
        runConfigRead(mapping, "enabled", c.mapping_enabled);
        runConfigRead(mapping, "max_frames", c.mapping_max_frames);
        runConfigRead(mapping, "holdout_count", c.holdout_count);
        Json const& offline = runConfigSection(root, "offline");
        text.clear();
        runConfigRead(offline, "data_dir", text);
        c.compare_data_dir = ResolveJsonPath(configDir, text);
        runConfigRead(offline, "enabled", c.compare_enabled);
        runConfigRead(offline, "max_frames", c.compare_max_frames);
        auto const seed = root.find("seed");
        if (seed != root.end()) {
            c.seed = seed->get<uint32_t>();
            // Tells a configured seed of 0 from no seed at all, which the value alone can't show.
            c.seed_given = true;
        }
        auto const algorithm = root.find("algorithm_config");
        if (algorithm != root.end() && algorithm->is_object()) {
            // A copy of its own, since root is destroyed when this function returns.
            c.algorithm_config = std::make_shared<Json const>(*algorithm);
        }
        Json const& region = runConfigSection(root, "region_match");
        runConfigRead(region, "enabled", c.region_enabled);
        runConfigRead(region, "top_n", c.region_top_n);
        auto const box = region.find("box");
        // A box that isn't an array of exactly four numbers is ignored without an error, and the
        // four zeros remain.
        if (box != region.end() && box->is_array() && box->size() == 4 &&
            std::all_of(box->begin(), box->end(), [](Json const& v) { return v.is_number(); })) {
            for (int i = 0; i < 4; ++i) c.region_box[i] = (*box)[i].get<double>();
        }
        auto const queries = region.find("query_dirs");
        if (queries != region.end()) {
            // Stricter than the box: query_dirs, when present, must be an array of strings,
            // otherwise the conversion throws and loading fails.
            for (std::string const& q : queries->get<std::vector<std::string>>()) {
                c.query_dirs.push_back(ResolveJsonPath(configDir, q));
            }
        }
    } catch (nlohmann::json::exception const& e) {
        error = e.what();
        return false;
    }
    if (c.work_mode != 0 && c.work_mode != 1) {
        error = "work_mode must be 2d/3d or 0/1";
        return false;
    }
    // Has to wait until both data folders are resolved, since the search looks in and above them.
    if (c.pose_log.empty()) {
        c.pose_log = AutoResolvePoseLog(configDir, c.mapping_data_dir, c.compare_data_dir, &c.pose_log_source);
    } else {
        c.pose_log_source = "config";
    }
    // Only a run that does mapping gets a default cache folder. With mapping off the path stays
    // empty and is refused below.
    if (c.map_cache_dir.empty() && c.mapping_enabled) c.map_cache_dir = (c.output_dir / "map_cache").string();
    // Only the first unmet requirement is reported. The compare folder is demanded only when
    // mapping is off and comparing is on; with mapping on, an empty one is accepted.
    if (c.resource_path.empty()) {
        error = "resource_path is required";
    } else if (c.pose_log.empty()) {
        error = "pose_log is required when no pose.log exists beside data";
    } else if (c.map_cache_dir.empty()) {
        error = "map_cache_dir is required when offline only";
    } else if (c.mapping_enabled && c.mapping_data_dir.empty()) {
        error = "mapping.data_dir is required when mapping.enabled=true";
    } else if (!c.mapping_enabled && c.compare_enabled && c.compare_data_dir.empty()) {
        error = "offline.data_dir is required when offline only";
    }
    if (!error.empty()) return false;
    out = c;
    return true;
}

}  // namespace cloudspot
