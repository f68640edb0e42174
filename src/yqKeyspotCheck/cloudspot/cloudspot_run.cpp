// cloudspot's run sequence.
#include "yqKeyspotCheck/cloudspot/cloudspot_run.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "yqCommon/JsonText.h"
#include "yqKeyspotCheck/cloudspot/frame_pairs.h"
#include "yqKeyspotCheck/cloudspot/log_tee.h"

namespace cloudspot {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Name of the file that marks a map cache folder as built by this tool. It is left out when the
// folder's entries are listed and is required before the folder may be cleared, so after a change
// of name clear_map_cache would refuse caches marked under the old one.
char const kMapCacheMarker[] = ".cloudspot_map_cache";

// Keys missing from the file keep the defaults of XfeatModelConfig, while a key that is present
// with a wrong type or a value out of range fails the whole read. Values are gathered in a local
// copy and reach out only at the end, so a failed read leaves the caller's struct as it was.
// Integers must be written as JSON integers here: a top_k of 4096 is accepted, 4096.0 is not.
bool ReadXfeatModelConfig(std::string const& path, XfeatModelConfig& out) {
    std::ifstream in(path);
    if (!in) return false;
    Json const root = common::parseJson(in, false);
    if (root.is_discarded() || !root.is_object()) return false;
    XfeatModelConfig c;
    // Returns true for an absent key as well, so the chained calls further down stop only at a
    // real type error.
    auto const integer = [&root](char const* key, int& value) {
        auto const it = root.find(key);
        if (it == root.end()) return true;
        if (!it->is_number_integer()) return false;
        value = it->get<int>();
        return true;
    };
    auto const thr = root.find("detection_thr");
    if (thr != root.end()) {
        if (!thr->is_number()) return false;
        c.detection_thr = thr->get<float>();
    }
    if (!integer("kernel_size", c.kernel_size) || !integer("image_width", c.image_width) ||
        !integer("image_height", c.image_height) || !integer("top_k", c.top_k)) {
        return false;
    }
    // The negated comparison also turns down a NaN threshold, which a plain test for less than
    // zero would let through.
    if (c.kernel_size < 1 || c.image_width < 1 || c.image_height < 1 || c.top_k < 1 || !(c.detection_thr >= 0.0f)) {
        return false;
    }
    out = c;
    return true;
}

namespace {

// One algorithm_config key and the byte offset of its field in YqKeyspotConfig. BuildKeyspotConfig
// copies an int to that offset with no check of the field's type, so a field listed with this type
// has to be an int; a float field would receive the bit pattern of an integer.
struct CloudspotIntKey {
    char const* key;
    size_t offset;
};
// Counterpart for fields that are copied as a float. As a separate type it keeps an entry of one
// table from being moved into the other without a change that the compiler sees.
struct CloudspotFloatKey {
    char const* key;
    size_t offset;
};

// Takes the offset from the library's own struct, so a field that is renamed or removed there
// stops the build instead of letting values land in a neighbouring field.
#define CLOUDSPOT_AT(field) offsetof(YqKeyspotConfig, field)
// The tables are walked and each key is looked up in the JSON, not the other way round.
// BuildKeyspotConfig therefore passes over a misspelt or unlisted key without a message, and a new
// library field stays at its default until it gets an entry here or in the integer table.
CloudspotFloatKey const kCloudspotFloatKeys[] = {
    {"similarity_threshold", CLOUDSPOT_AT(similarity_threshold)},
    {"ratio", CLOUDSPOT_AT(ratio)},
    {"match_distance_threshold", CLOUDSPOT_AT(match_distance_threshold)},
    {"match_distance_far_threshold", CLOUDSPOT_AT(match_distance_far_threshold)},
    {"location_query_max_distance", CLOUDSPOT_AT(location_query_max_distance)},
    {"mapping_rotation_yaw_rate_threshold", CLOUDSPOT_AT(mapping_rotation_yaw_rate_threshold)},
    {"mapping_triangulation_residual_threshold", CLOUDSPOT_AT(mapping_triangulation_residual_threshold)},
    {"mapping_triangulation_height_diff_threshold", CLOUDSPOT_AT(mapping_triangulation_height_diff_threshold)},
    {"mapping_triangulation_min_baseline_m", CLOUDSPOT_AT(mapping_triangulation_min_baseline_m)},
    {"mapping_triangulation_min_ray_angle_deg", CLOUDSPOT_AT(mapping_triangulation_min_ray_angle_deg)},
    {"mapping_pair_min_baseline_m", CLOUDSPOT_AT(mapping_pair_min_baseline_m)},
    {"mapping_3d_min_frame_distance_m", CLOUDSPOT_AT(mapping_3d_min_frame_distance_m)},
    {"feature_quality_min_abs_score", CLOUDSPOT_AT(feature_quality_min_abs_score)},
    {"feature_quality_top_score_ratio", CLOUDSPOT_AT(feature_quality_top_score_ratio)},
    {"feature_quality_min_texture", CLOUDSPOT_AT(feature_quality_min_texture)},
};
// Switches such as use_cosine and cross_check are listed as integers; cloudspotInt turns JSON true
// and false into 1 and 0, so both spellings work for them.
CloudspotIntKey const kCloudspotIntKeys[] = {
    {"use_cosine", CLOUDSPOT_AT(use_cosine)},
    {"cross_check", CLOUDSPOT_AT(cross_check)},
    {"match_topk", CLOUDSPOT_AT(match_topk)},
    {"match_valid_threshold", CLOUDSPOT_AT(match_valid_threshold)},
    {"min_keypoint_threshold", CLOUDSPOT_AT(min_keypoint_threshold)},
    {"mapping_pair_max_frame_gap", CLOUDSPOT_AT(mapping_pair_max_frame_gap)},
    {"mapping_pair_max_partners", CLOUDSPOT_AT(mapping_pair_max_partners)},
    {"mapping_worker_threads", CLOUDSPOT_AT(mapping_worker_threads)},
    {"mapping_pair_fallback_near", CLOUDSPOT_AT(mapping_pair_fallback_near)},
    {"mapping_min_valid_feature_z_count", CLOUDSPOT_AT(mapping_min_valid_feature_z_count)},
    {"mapping_3d_min_valid_depth_count", CLOUDSPOT_AT(mapping_3d_min_valid_depth_count)},
    {"feature_quality_filter_enable", CLOUDSPOT_AT(feature_quality_filter_enable)},
    {"feature_quality_patch_radius", CLOUDSPOT_AT(feature_quality_patch_radius)},
    {"feature_quality_grid_cols", CLOUDSPOT_AT(feature_quality_grid_cols)},
    {"feature_quality_grid_rows", CLOUDSPOT_AT(feature_quality_grid_rows)},
    {"feature_quality_max_per_cell", CLOUDSPOT_AT(feature_quality_max_per_cell)},
};
#undef CLOUDSPOT_AT

// An integer key: a JSON integer, or a whole number in range; anything else is a wrong type.
bool cloudspotInt(Json const& v, int& out, std::string& reason) {
    // Held as a long long first so that the range test sees the number before it is narrowed:
    // 3000000000 gives "out of range" instead of wrapping to some other int.
    if (v.is_number_integer() || v.is_boolean()) {
        long long const value = v.is_boolean() ? v.get<bool>() : v.get<long long>();
        if (value < INT32_MIN || value > INT32_MAX) {
            reason = "out of range";
            return false;
        }
        out = static_cast<int>(value);
        return true;
    }
    // Takes 3.0 as 3 and turns down 3.5. The bound of 2e9 lies under the int limit of 2147483647,
    // so the cast cannot overflow; a float beyond the bound is reported as a wrong type, not as
    // out of range.
    if (v.is_number_float() && std::floor(v.get<double>()) == v.get<double>() && std::abs(v.get<double>()) < 2e9) {
        out = static_cast<int>(v.get<double>());
        return true;
    }
    reason = std::string("type must be an integer, but is ") + v.type_name();
    return false;
}

// Takes any JSON number, whole or not, and booleans as 0 or 1. A string is a wrong type even when
// it spells a number, so "0.8" in quotes fails. Like cloudspotInt it writes out only on success,
// and reason only on failure.
bool cloudspotFloat(Json const& v, float& out, std::string& reason) {
    if (v.is_number() || v.is_boolean()) {
        out = v.is_boolean() ? static_cast<float>(v.get<bool>()) : v.get<float>();
        return true;
    }
    reason = std::string("type must be a number, but is ") + v.type_name();
    return false;
}

// Lexical absolute form, for comparing folders.
fs::path cloudspotAbsolute(fs::path const& p) {
    // Works on the text of the path: symbolic links are not resolved and the folder need not
    // exist. If no absolute form can be made, the path is normalized as given.
    std::error_code ec;
    fs::path const a = fs::absolute(p, ec);
    fs::path n = (ec ? p : a).lexically_normal();
    // A trailing slash leaves an empty last component after normalizing, which would make
    // /data/maps/ differ from /data/maps in the comparisons. Taking the parent drops it; the root
    // folder stays itself, because it is its own parent.
    if (!n.empty() && n.filename().empty()) n = n.parent_path();
    return n;
}

// True when `inner` is `outer` or lies below it.
bool cloudspotWithin(fs::path const& inner, fs::path const& outer) {
    // Compares whole components, not characters: /data/maps2 is not within /data/maps, because
    // maps2 and maps differ, while /data/maps/a is. Equal paths count as within.
    fs::path const a = cloudspotAbsolute(inner), b = cloudspotAbsolute(outer);
    auto ia = a.begin();
    for (auto ib = b.begin(); ib != b.end(); ++ib, ++ia) {
        if (ia == a.end() || *ia != *ib) return false;
    }
    return true;
}

}  // namespace

// Fills the struct in layers, each overriding the one before: zeros, the library's defaults,
// values from the model file and the run, then the keys of algorithm_config. On a false return
// error names the offending key and config may hold only part of the keys; RunCloudspot then ends
// without handing it to the library.
bool BuildKeyspotConfig(RunConfig const& run, XfeatModelConfig const& model, YqKeyspotConfig& config,
                        std::string& error) {
    std::memset(&config, 0, sizeof config);
    yq_keyspot_get_default_config(&config);
    config.resize_width = model.image_width;
    config.resize_height = model.image_height;
    // The model's top_k caps the default: a default of 10 with a top_k of 8 would give 8. The
    // algorithm keys are applied later, so a match_topk given there replaces the capped value. The
    // resize sizes, work_mode and pipeline_mode are in neither table and so keep what is set here.
    config.match_topk = std::min(config.match_topk, model.top_k);
    config.work_mode = run.work_mode;
    config.pipeline_mode = 2;
    Json const* algorithm = run.algorithm_config.get();
    if (algorithm != nullptr) {
        // Viewed as bytes because the offsets in the tables count bytes; added to an int pointer
        // they would step over whole ints and miss the fields.
        auto* bytes = reinterpret_cast<unsigned char*>(&config);
        std::string reason;
        for (CloudspotIntKey const& k : kCloudspotIntKeys) {
            auto const it = algorithm->find(k.key);
            if (it == algorithm->end()) continue;
            int value = 0;
            if (!cloudspotInt(*it, value, reason)) {
                error = std::string(k.key) + ": " + reason;
                return false;
            }
            std::memcpy(bytes + k.offset, &value, sizeof value);
        }
        for (CloudspotFloatKey const& k : kCloudspotFloatKeys) {
            auto const it = algorithm->find(k.key);
            if (it == algorithm->end()) continue;
            float value = 0;
            if (!cloudspotFloat(*it, value, reason)) {
                error = std::string(k.key) + ": " + reason;
                return false;
            }
            std::memcpy(bytes + k.offset, &value, sizeof value);
        }
    }
    // In 2D mode a count of zero or less that did not come from algorithm_config is raised to the
    // match threshold, or to 1 if that is not positive either: a threshold of 12 gives 12, one of
    // 0 gives 1. It has to run after the key loops, since match_valid_threshold may come from
    // them. A count written in the configuration stands, even 0.
    bool const zGiven = algorithm != nullptr && algorithm->contains("mapping_min_valid_feature_z_count");
    if (run.work_mode == 0 && !zGiven && config.mapping_min_valid_feature_z_count <= 0) {
        config.mapping_min_valid_feature_z_count = config.match_valid_threshold > 0 ? config.match_valid_threshold : 1;
    }
    return true;
}

// Builds the camera from the pose log's metadata, or from fixed intrinsics when the log has none.
// The fallback has no distortion, no translation and an identity rotation, so its results fit only
// a camera close to those numbers; source lets the run log show which case applied. The struct is
// zeroed first so that unused distortion slots hold 0.
YqKeyspotCamera BuildKeyspotCamera(PoseLogCamera const& meta, std::string& source) {
    YqKeyspotCamera cam;
    std::memset(&cam, 0, sizeof cam);
    cam.R[0] = cam.R[4] = cam.R[8] = 1.0;
    if (!meta.valid) {
        source = "built-in fallback";
        cam.K[0] = 734.7294658756837;
        cam.K[2] = 808.2818965694656;
        cam.K[4] = 734.4172588420951;
        cam.K[5] = 595.1362685172313;
        cam.K[8] = 1.0;
        return cam;
    }
    source = "pose.log";
    std::copy(std::begin(meta.K), std::end(meta.K), cam.K);
    // Clamped before the copy so that a count from the log can reach neither past 16 coefficients
    // nor below zero; a count of -1 copies nothing.
    cam.dist_count = std::clamp(meta.d_count, 0, 16);
    std::copy(meta.D, meta.D + cam.dist_count, cam.dist);
    cam.t[0] = meta.extrinsics[0];
    cam.t[1] = meta.extrinsics[1];
    cam.t[2] = meta.extrinsics[2];
    double const deg = M_PI / 180.0;
    // The last three extrinsics are angles in degrees about z, y and x, in that order. The
    // rotation is Rz(u) * Ry(v) * Rx(w), and the order of the factors matters. With angles 90, 0,
    // 0 the result is the rows (0, -1, 0), (1, 0, 0), (0, 0, 1), which turns the x axis onto the y
    // axis.
    double const u = meta.extrinsics[3] * deg, v = meta.extrinsics[4] * deg, w = meta.extrinsics[5] * deg;
    double const Rz[9] = {std::cos(u), -std::sin(u), 0, std::sin(u), std::cos(u), 0, 0, 0, 1};
    double const Ry[9] = {std::cos(v), 0, std::sin(v), 0, 1, 0, -std::sin(v), 0, std::cos(v)};
    double const Rx[9] = {1, 0, 0, 0, std::cos(w), -std::sin(w), 0, std::sin(w), std::cos(w)};
    // Holds Rz * Ry; the second pair of loops multiplies it by Rx. Matrices are stored by rows,
    // element (r, c) at 3 * r + c, the same layout as K, where fx is at 0, cx at 2, fy at 4 and cy
    // at 5.
    double zy[9] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) zy[3 * r + c] += Rz[3 * r + k] * Ry[3 * k + c];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += zy[3 * r + k] * Rx[3 * k + c];
            cam.R[3 * r + c] = s;
        }
    return cam;
}

// Starts from the defaults of FeatureMasks, so without an algorithm_config the defaults are the
// result and the call succeeds. These keys are in neither table of BuildKeyspotConfig, because
// they reach the library through a call of their own and not through YqKeyspotConfig.
bool ReadFeatureMasks(RunConfig const& run, FeatureMasks& masks, std::string& error) {
    masks = FeatureMasks{};
    Json const* algorithm = run.algorithm_config.get();
    if (algorithm == nullptr) return true;
    struct MaskKey {
        char const* key;
        int* field;
    };
    std::string reason;
    // Each pointer leads straight into masks: a key that is present overwrites the default in
    // place, a missing one leaves it. cloudspotInt writes only on success, so a bad value does not
    // disturb the field before the error is returned.
    for (MaskKey const& k : {MaskKey{"feature_mask_black_border", &masks.black_border},
                             MaskKey{"feature_mask_dilate_px", &masks.dilate_px},
                             MaskKey{"feature_mask_black_threshold", &masks.black_threshold}}) {
        auto const it = algorithm->find(k.key);
        if (it != algorithm->end() && !cloudspotInt(*it, *k.field, reason)) {
            error = std::string(k.key) + ": " + reason;
            return false;
        }
    }
    auto const files = algorithm->find("feature_mask_files");
    // The value must be an array even for a single file. Items in it that are not strings are
    // passed over without a message, whereas a value of another type fails the run.
    if (files != algorithm->end()) {
        if (!files->is_array()) {
            error = std::string("feature_mask_files: type must be an array, but is ") + files->type_name();
            return false;
        }
        for (Json const& f : *files) {
            if (f.is_string()) masks.files.push_back(f.get<std::string>());
        }
    }
    return true;
}

// Picks min(count, n - 1) distinct positions and returns them in ascending order. At least one
// frame is left for the map: n = 10 with count = 20 gives 9 positions, n = 1 gives none, and a
// negative count counts as 0. The whole index list is shuffled and cut, so no position can appear
// twice, and the same n and seed repeat the choice with the same standard library.
std::vector<size_t> SelectHoldout(size_t n, int count, uint32_t seed) {
    size_t const k = n == 0 ? 0 : std::min(static_cast<size_t>(std::max(0, count)), n - 1);
    if (k == 0) return {};
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::mt19937 rng(seed);
    std::shuffle(order.begin(), order.end(), rng);
    order.resize(k);
    std::sort(order.begin(), order.end());
    return order;
}

// The environment text wins over the configuration whenever it is set, even if region matching is
// disabled there. Text without a leading number gives 0, which turns the match off; "5x" gives 5.
// The clamp keeps the cast to int in range. A negative result also means off, since the caller
// tests for greater than 0.
int RegionMatchCount(char const* envTopN, RunConfig const& run) {
    if (envTopN != nullptr) {
        char* end = nullptr;
        long const v = std::strtol(envTopN, &end, 10);
        return end == envTopN ? 0 : static_cast<int>(std::clamp(v, -1000000L, 1000000L));
    }
    return run.region_enabled ? run.region_top_n : 0;
}

// Overwrites box entry by entry from comma-separated text; entries the text does not reach keep
// their configured value. A piece that is no number becomes 0. For "1,,3" the pieces are "1", ""
// and "3", so the box becomes 1, 0, 3 and its old fourth value. Pieces after the fourth are
// ignored.
void ApplyRegionBox(char const* envBox, double box[4]) {
    if (envBox == nullptr) return;
    std::string const text(envBox);
    size_t start = 0;
    for (int i = 0; i < 4 && start <= text.size(); ++i) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string const piece = text.substr(start, end - start);
        char* stop = nullptr;
        double const v = std::strtod(piece.c_str(), &stop);
        box[i] = stop == piece.c_str() ? 0.0 : v;
        start = end + 1;
        if (end == text.size()) break;
    }
}

namespace {

// First line of the marker. cloudspotMarkedEntries compares it as a whole line, so changing this
// text makes markers written with the old one count as listing nothing.
constexpr char kMapCacheMarkerHeader[] = "map cache built by cloudspot";

// Every entry below the cache that is no folder (files, links), as paths relative to it, the marker left
// out; sorted. False when the folder cannot be read through.
bool cloudspotCacheEntries(fs::path const& cache, std::vector<std::string>& entries) {
    entries.clear();
    std::error_code ec;
    for (fs::recursive_directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
        // Real folders are stepped into and not listed, so an empty subfolder leaves no trace in
        // the result. A link to a folder is listed as an entry, because the iterator does not
        // follow it and its target is not part of the cache.
        if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
        // Relative paths with forward slashes are what the marker stores, so the two lists can be
        // compared as text and a cache that is moved elsewhere keeps a matching marker.
        std::string const relative = it->path().lexically_relative(cache).generic_string();
        if (relative != kMapCacheMarker) entries.push_back(relative);
    }
    // MapCacheForeignEntry reports the first entry it does not know, so sorting makes that answer
    // independent of the order in which the file system lists the folder.
    std::sort(entries.begin(), entries.end());
    return !ec;
}

// The files the marker lists as written by cloudspot's builds; empty when there is no marker.
std::vector<std::string> cloudspotMarkedEntries(fs::path const& cache) {
    std::vector<std::string> listed;
    std::ifstream in(cache / kMapCacheMarker);
    std::string line;
    // A missing, unreadable or differently headed file gives an empty list, and with it every file
    // in the folder counts as foreign.
    if (!std::getline(in, line) || line != kMapCacheMarkerHeader) return listed;
    while (std::getline(in, line)) {
        if (!line.empty()) listed.push_back(line);
    }
    // Needed by the binary search in MapCacheForeignEntry; the marker's own line order is not
    // relied on.
    std::sort(listed.begin(), listed.end());
    return listed;
}

}  // namespace

// Returns an empty string when the folder is absent, empty, or holds nothing beyond what its
// marker lists; otherwise a name or a note in parentheses that the callers put into their
// messages. With a marker listing a.bin and b.bin, a folder holding a.bin and c.bin gives "c.bin".
// A listed file that is gone does not matter.
std::string MapCacheForeignEntry(fs::path const& cache) {
    std::error_code ec;
    if (!fs::exists(cache, ec)) return {};
    std::vector<std::string> entries;
    if (!cloudspotCacheEntries(cache, entries)) return "(the folder cannot be read through)";
    bool const marked = fs::is_regular_file(cache / kMapCacheMarker, ec);
    if (entries.empty() && !marked) return {};  // an empty folder: whatever a build writes is its own
    std::vector<std::string> const listed = cloudspotMarkedEntries(cache);
    for (std::string const& e : entries) {
        if (!std::binary_search(listed.begin(), listed.end(), e)) return e;
    }
    if (!marked) return "(no marker)";
    return {};
}

// Lists what the folder holds now and replaces the old marker with that list. It must be called
// only when MapCacheForeignEntry found nothing before the build; otherwise files put there by
// others would be listed as the tool's own and a later clear_map_cache would delete them.
bool WriteMapCacheMarker(fs::path const& cache) {
    std::vector<std::string> entries;
    if (!cloudspotCacheEntries(cache, entries)) return false;
    std::ofstream out(cache / kMapCacheMarker, std::ios::trunc);
    out << kMapCacheMarkerHeader << "\n";
    for (std::string const& e : entries) out << e << "\n";
    // Flushed before the stream is tested, so that a write error such as a full disk shows in the
    // return value rather than being lost when the stream closes.
    out.flush();
    return static_cast<bool>(out);
}

// Returns why the cache folder must not be deleted, or an empty string when it may be, which
// includes a folder that does not exist. The location is checked first, then the marker and the
// contents. The texts start with "it" because the caller prints them after the folder's path.
std::string MapCacheRemovalRefusal(RunConfig const& run) {
    fs::path const cache = cloudspotAbsolute(run.map_cache_dir);
    std::error_code ec;
    if (run.map_cache_dir.empty()) return "no map cache folder is set";
    if (!fs::exists(cache, ec)) return {};
    if (cache == cache.root_path() || cache.parent_path() == cache) return "it is the root folder";
    char const* home = std::getenv("HOME");
    // The test asks whether the home folder lies in the cache, not the reverse: a cache somewhere
    // below the home folder passes, a cache that is the home folder or one of its parents does
    // not.
    if (home != nullptr && *home != '\0' && cloudspotWithin(home, cache)) return "it holds the home folder";
    struct Kept {
        std::string what;
        fs::path path;
    };
    // Inputs and outputs of the run that would be lost if they lay inside the cache. With
    // output_dir /work/out, a cache of /work/out/cache passes, while a cache of /work is refused.
    // A new path in RunConfig that must survive clearing belongs in this list.
    std::vector<Kept> kept = {
        {"the output folder", run.output_dir},
        {"the mapping data folder", run.mapping_data_dir},
        {"the compare data folder", run.compare_data_dir},
        {"the resource folder", fs::path(run.resource_path)},
        {"the pose log", fs::path(run.pose_log)},
    };
    for (fs::path const& q : run.query_dirs) kept.push_back({"the query folder " + q.string(), q});
    for (Kept const& k : kept) {
        // Paths that are not set are skipped, because the absolute form of an empty path does not
        // name anything the run uses.
        if (!k.path.empty() && cloudspotWithin(k.path, cache)) return "it holds " + k.what;
    }
    if (!fs::is_directory(cache, ec)) return "it is no folder";
    // Without this test an empty unmarked folder would pass, since MapCacheForeignEntry finds
    // nothing foreign in it.
    if (!fs::is_regular_file(cache / kMapCacheMarker, ec)) {
        return std::string("it holds no ") + kMapCacheMarker + " marker of a map cache cloudspot built";
    }
    std::string const foreign = MapCacheForeignEntry(cache);
    if (!foreign.empty()) return "it holds " + foreign + ", which no build of cloudspot wrote";
    return {};
}

namespace {

constexpr char kCloudspotUsageNote[] =
    "JSON controls mapping.enabled and offline.enabled. Data dirs contain JPG files in 2D mode, or same-stem "
    "RGB/PCD files in 3D mode, e.g. xxx.jpg and xxx.pcd";

// The exit codes listed here are the return values of RunCloudspot, so a return that is added or
// renumbered there has to be changed in this text too.
constexpr char kCloudspotHelp[] =
    "cloudspot <offline_config.json>\n"
    "Builds a feature map of a recorded data folder through the Keyspot library (or loads one built\n"
    "earlier) and checks localization frame by frame against the true poses of a pose log.\n"
    "Writes run.log, mapping_frames.csv, compare_summary.csv, failure_details.csv,\n"
    "failure_categories.csv and region_match_batch.csv into output_dir.\n"
    "Run configuration keys: work_mode (\"2d\"/\"3d\" or 0/1), resource_path (required), pose_log,\n"
    "  output_dir, map_cache_dir, clear_map_cache, seed, algorithm_config,\n"
    "  mapping {enabled, data_dir, max_frames, holdout_count},\n"
    "  offline {enabled, data_dir, max_frames},\n"
    "  region_match {enabled, top_n, box [4 numbers], query_dirs [folders]}.\n"
    "Environment: YQ_FEAT_POSE_LOG, POSE_LOG (pose log first), YQ_REGION_MATCH_TOPN, YQ_REGION_BOX.\n"
    "Exit codes: 0 passed (or compare disabled), 1 arguments or configuration, 2 output, run.log,\n"
    "  config.json, map cache clearing, frames or report files, 3 library init, 4 debug output,\n"
    "  library or algorithm configuration, 5 camera, 6 mapping start, 7 map build or load,\n"
    "  8 no usable compare frame, 9 reliability check failed.\n";

// The library in use: uninit on every exit after a successful init.
struct CloudspotLibrary {
    // Set only after yq_keyspot_init has succeeded and cleared after the explicit uninit at the
    // end of the run, so that uninit is called once for one init, on early returns as well.
    bool live = false;
    ~CloudspotLibrary() {
        if (live) yq_keyspot_uninit();
    }
};

// Tallies of the compare loop. expected counts the frames tried, compared those whose compare call
// returned 0, and failures the frames reported through the failure path. Of 10 frames with one
// lacking a pose and nine compares returning 0, expected is 10 and compared is 9. setupFailed
// marks a compare that could not start at all.
struct CloudspotCounters {
    int compared = 0;
    int located = 0;
    int expected = 0;
    int failures = 0;
    bool setupFailed = false;
};

// Distance in the ground plane only; z and yaw do not count. A match at (3, 4) for a true position
// of (0, 0) gives 5.
double cloudspotTopError(YqKeyspotRegionMatch const& r, double x, double y) { return std::hypot(r.x - x, r.y - y); }

// Tail of an error sentence that the caller opens with "no usable image" or "no compare image",
// which is why the 3D text begins with a slash: "no usable image/pcd pairs found in ...".
std::string cloudspotNoFrames(bool is3d, fs::path const& dir) {
    std::ostringstream s;
    s << (is3d ? "/pcd pairs" : " files") << " found in " << dir << " or " << (dir / "images");
    return s.str();
}

}  // namespace

// Runs the whole check: configuration and log, optional clearing of the cache, frames and poses,
// library setup, building or loading the map, the frame-by-frame compare, the region batch, and
// the verdict. Steps that later ones depend on return their exit code at once; trouble with a
// single frame is recorded and the loop goes on. sleep is handed to the compare retry, so a caller
// can replace the waiting.
int RunCloudspot(int argc, char** argv, Sleeper const& sleep) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << kCloudspotHelp;
        return 0;
    }
    if (argc != 2) {
        std::cout << "usage: " << (argc > 0 ? argv[0] : "cloudspot") << " <offline_config.json>\n"
                  << kCloudspotUsageNote << "\n";
        return 1;
    }
    RunConfig run;
    std::string error;
    if (!LoadRunConfig(argv[1], run, error)) {
        std::cerr << "load config failed: " << error << "\n";
        return 1;
    }
    bool const is3d = run.work_mode == 1;
    // Without mapping the frames come from the compare folder, and the holdout count is forced to
    // 0, because no frame is being kept out of a build.
    fs::path const frameDir = run.mapping_enabled ? run.mapping_data_dir : run.compare_data_dir;
    int const holdoutCount = run.mapping_enabled ? std::max(0, run.holdout_count) : 0;
    // A seed drawn at random is printed with the other settings below, so entering it as seed in
    // the configuration repeats the same holdout choice.
    uint32_t const seed = run.seed_given ? run.seed : static_cast<uint32_t>(std::random_device{}());
    std::error_code ec;
    fs::create_directories(run.output_dir, ec);
    if (ec) {
        std::cerr << "create output dir failed: " << run.output_dir << " " << ec.message() << "\n";
        return 2;
    }
    fs::path const runLog = run.output_dir / "run.log";
    // Opened only after the output folder exists. Declared before library, so on every return the
    // library is shut down first and the tee is destroyed after it.
    ScopedLogTee tee(runLog.string());
    if (!tee.isOpen()) {
        std::cerr << "open run.log failed: " << runLog << "\n";
        return 2;
    }
    std::ostream& out = std::cout;
    out << std::setprecision(12);
    out << "XFEAT offline tool start\n"
        << "config_path=" << argv[1] << "\n"
        << "work_mode=" << (is3d ? "3d" : "2d") << "\n"
        << "resource_path=" << run.resource_path << "\n"
        << "mapping_enabled=" << (run.mapping_enabled ? 1 : 0) << "\n"
        << "offline_enabled=" << (run.compare_enabled ? 1 : 0) << "\n"
        << "mapping_data_dir=" << run.mapping_data_dir << "\n"
        << "compare_data_dir=" << run.compare_data_dir << "\n"
        << "pose_log=" << run.pose_log << "\n"
        << "pose_log_source=" << run.pose_log_source << "\n"
        << "map_cache_dir=" << run.map_cache_dir << "\n"
        << "output_dir=" << run.output_dir << "\n"
        << "max_mapping_frames=" << std::max(0, run.mapping_max_frames)
        << " max_compare_frames=" << run.compare_max_frames << " holdout_count=" << holdoutCount << " seed=" << seed
        << "\n";

    fs::path const modelConfigPath = fs::path(run.resource_path) / "config.json";
    XfeatModelConfig model;
    if (!ReadXfeatModelConfig(modelConfigPath.string(), model)) {
        std::cerr << "invalid XFeat config: " << modelConfigPath << "\n";
        return 2;
    }
    out << "XFeat config=" << modelConfigPath << " kernel_size=" << model.kernel_size
        << " detection_thr=" << model.detection_thr << " image=" << model.image_width << "x" << model.image_height
        << " top_k=" << model.top_k << "\n";

    // Skipped when mapping is off, since such a run loads the cache and would have nothing left to
    // load. A refusal ends the run before the library is initialized, so no build can add to a
    // folder that was meant to be emptied.
    if (run.clear_map_cache && run.mapping_enabled) {
        std::string const refusal = MapCacheRemovalRefusal(run);
        if (!refusal.empty()) {
            std::cerr << "clear map cache refused: " << fs::path(run.map_cache_dir) << " " << refusal
                      << "; nothing removed\n";
            return 2;
        }
        fs::remove_all(run.map_cache_dir, ec);
        if (ec) {
            std::cerr << "clear map cache failed: " << ec.message() << "\n";
            return 2;
        }
    }

    // The cache is the tool's own only when it is absent, empty or holds nothing but what earlier builds
    // listed: only then does a build write the marker (which lets a later clear_map_cache remove it),
    // listing what the build wrote. Looked at before the library touches the folder.
    std::string const foreign = run.mapping_enabled ? MapCacheForeignEntry(run.map_cache_dir) : std::string();

    fs::path imageDir;
    std::vector<FramePair> frames = CollectFramePairs(frameDir, is3d, imageDir);
    out << "mapping_image_dir=" << imageDir << "\n";
    if (frames.empty()) {
        std::cerr << "no usable image" << cloudspotNoFrames(is3d, frameDir) << "\n";
        return 2;
    }
    // Zero or less means no limit. The cut comes before the holdout choice, so held-out frames are
    // drawn from the frames that remain: with a limit of 50, positions 0 to 49.
    if (run.mapping_max_frames > 0 && static_cast<size_t>(run.mapping_max_frames) < frames.size()) {
        frames.resize(static_cast<size_t>(run.mapping_max_frames));
    }
    std::vector<size_t> const holdout = SelectHoldout(frames.size(), holdoutCount, seed);
    // One flag for each position in frames, so the mapping loop and the compare selection can test
    // a frame directly. It is valid only for that list and its order.
    std::vector<bool> isHoldout(frames.size(), false);
    for (size_t p : holdout) isHoldout[p] = true;
    if (!holdout.empty()) out << "holdout random frames=" << holdout.size() << " seed=" << seed << "\n";

    std::vector<PoseEntry> poses;
    FrameTimeIndex frameTimes;
    PoseLogStats stats;
    PoseLogCamera meta;
    // Not an exit: the map can still be attempted, and a compare without poses is reported as a
    // setup failure with its own row in the reports.
    if (!LoadPoseLog(run.pose_log, poses, frameTimes, stats, meta)) {
        out << "[WARN] pose.log parse failed; mapping/compare may fail\n";
    }
    out << "pose.log parse: total_lines=" << stats.total_lines << " json_lines=" << stats.json_lines
        << " pose_entries=" << stats.pose_entries << " metadata_lines=" << stats.metadata_lines
        << " invalid_lines=" << stats.invalid_lines << " frame_time_index=" << frameTimes.size()
        << " camera_metadata=" << (meta.valid ? "yes" : "no") << "\n";

    // Library setup.
    yq_keyspot_set_log_callback(LogCallback, nullptr);
    std::string const outputText = run.output_dir.string();
    // The struct carries plain pointers into run and outputText. Both are locals of this function
    // declared before library, so they outlive the uninit as well.
    YqKeyspotInitParams params{run.resource_path.c_str(), outputText.c_str(), run.map_cache_dir.c_str()};
    int status = yq_keyspot_init(&params);
    if (status != 0) {
        std::cerr << "yq_keyspot_init failed: " << status << "\n";
        return 3;
    }
    // From here on a return needs no cleanup of its own, because the destructor shuts the library
    // down.
    CloudspotLibrary library;
    library.live = true;
    status = yq_keyspot_set_debug_output(outputText.c_str());
    if (status != 0) {
        std::cerr << "yq_keyspot_set_debug_output failed: " << status << "\n";
        return 4;
    }
    if (!run.mapping_data_dir.empty() && !run.pose_log.empty()) {
        fs::path const images = run.mapping_data_dir / "images";
        // Prefers the images subfolder when there is one. An error from is_directory counts as no
        // such folder, and the data folder itself is used.
        std::string const dir = (fs::is_directory(images, ec) ? images : run.mapping_data_dir).string();
        yq_keyspot_set_debug_map_dir(dir.c_str(), run.pose_log.c_str());
    }
    YqKeyspotConfig config;
    if (!BuildKeyspotConfig(run, model, config, error)) {
        std::cerr << "invalid algorithm_config " << error << "\n";
        return 4;
    }
    status = yq_keyspot_set_config(&config);
    if (status != 0) {
        std::cerr << "yq_keyspot_set_config failed: " << status << "\n";
        return 4;
    }
    out << "config work_mode=" << (is3d ? "3D" : "2D") << " resize=" << config.resize_width << "x"
        << config.resize_height << " similarity=" << config.similarity_threshold << " ratio=" << config.ratio
        << " use_cosine=" << config.use_cosine << " cross_check=" << config.cross_check
        << " match_topk=" << config.match_topk << " valid_threshold=" << config.match_valid_threshold
        << " pixel_threshold=" << config.match_distance_threshold
        << " pixel_far_threshold=" << config.match_distance_far_threshold
        << " quality_enable=" << config.feature_quality_filter_enable
        << " quality_texture=" << config.feature_quality_min_texture
        << " quality_patch_radius=" << config.feature_quality_patch_radius
        << " quality_grid=" << config.feature_quality_grid_cols << "x" << config.feature_quality_grid_rows
        << " quality_cell_max=" << config.feature_quality_max_per_cell
        << " mapping_min_valid_feature_z=" << config.mapping_min_valid_feature_z_count << "\n";
    std::string cameraSource;
    YqKeyspotCamera const camera = BuildKeyspotCamera(meta, cameraSource);
    out << "camera source=" << cameraSource << " fx=" << camera.K[0] << " fy=" << camera.K[4] << " cx=" << camera.K[2]
        << " cy=" << camera.K[5] << " distortion_count=" << camera.dist_count << " ext_t=(" << camera.t[0] << ","
        << camera.t[1] << "," << camera.t[2] << ")\n";
    status = yq_keyspot_update_camera(&camera);
    if (status != 0) {
        std::cerr << "yq_keyspot_update_camera failed: " << status << "\n";
        return 5;
    }
    FeatureMasks masks;
    if (!ReadFeatureMasks(run, masks, error)) {
        std::cerr << "invalid algorithm_config " << error << "\n";
        return 4;
    }
    // Borrowed pointers into masks.files, which must not be changed while they are in use. An
    // empty list is passed as a null pointer with a count of 0.
    std::vector<char const*> maskFiles;
    for (std::string const& f : masks.files) maskFiles.push_back(f.c_str());
    yq_keyspot_set_feature_mask_files(maskFiles.empty() ? nullptr : maskFiles.data(),
                                      static_cast<unsigned>(maskFiles.size()), masks.dilate_px, masks.black_border,
                                      masks.black_threshold);
    out << "feature masks: files=" << maskFiles.size() << " black_border=" << masks.black_border
        << " dilate_px=" << masks.dilate_px << " black_threshold=" << masks.black_threshold << "\n";

    // Report files: all stay open to the end of the run.
    auto const openReport = [&run](char const* name, std::ofstream& file) {
        fs::path const path = run.output_dir / name;
        file.open(path, std::ios::out | std::ios::trunc);
        if (!file) std::cerr << "open report failed: " << path << "\n";
        return static_cast<bool>(file);
    };
    std::ofstream mappingCsv;
    // Opened even when mapping is off, in which case the file holds just its header and no stale
    // rows from an earlier run.
    if (!openReport("mapping_frames.csv", mappingCsv)) return 2;
    mappingCsv << "index,frame_id,stem,image_path,pcd_path,timestamp_ms,holdout,status\n" << std::flush;

    if (run.mapping_enabled) {
        status = yq_keyspot_mapping_start();
        if (status != 0) {
            std::cerr << "yq_keyspot_mapping_start failed: " << status << "\n";
            return 6;
        }
        size_t accepted = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            FramePair const& f = frames[i];
            uint64_t const id = FrameIdFromStem(f.stem, i + 1);
            double const time = ResolveFrameTimestamp(f.stem, id, frameTimes);
            // Writes the row up to the timestamp; the branches below finish it with the holdout
            // flag and the status. Every path through the loop body has to end the line, or the
            // next frame's columns would run on in the same row.
            mappingCsv << i << ',' << id << ',' << CsvCell(f.stem) << ',' << CsvCell(f.image_path.string()) << ','
                       << CsvCell(f.pcd_path.string()) << ',' << std::setprecision(6) << time << ',';
            // Held-out frames are never given to the library during mapping, so the later compare
            // tests the map on images it has not seen. Their row ends in "1,holdout".
            if (isHoldout[i]) {
                mappingCsv << "1,holdout\n";
            } else {
                int const s =
                    is3d ? yq_keyspot_mapping_add_rgb_pcd_path(f.image_path.c_str(), f.pcd_path.c_str(), id, time)
                         : yq_keyspot_mapping_add_image_path(f.image_path.c_str(), id);
                // A rejected frame costs a warning and its status in the row, not the run; the
                // accepted count in the log shows how many frames the build has to work with.
                if (s != 0) {
                    out << "[WARN] skip frame " << f.stem << " status=" << s << "\n";
                } else {
                    ++accepted;
                }
                mappingCsv << "0," << s << "\n";
            }
            if ((i + 1) % 50 == 0) out << "mapping progress " << (i + 1) << "/" << frames.size() << "\n";
        }
        mappingCsv.flush();
        yq_keyspot_mapping_stop();
        out << "collected mapping frames=" << frames.size() << " accepted=" << accepted << " holdout=" << holdout.size()
            << "\n";
        status = yq_keyspot_mapping_build(run.map_cache_dir.c_str(), run.pose_log.c_str());
        if (status != 0) {
            std::cerr << "yq_keyspot_mapping_build failed: " << status << "\n";
            return 7;
        }
        // foreign was determined before the build. Writing the marker now would list someone
        // else's files as built here, so the folder is left unmarked and clear_map_cache will
        // refuse it.
        if (!foreign.empty()) {
            out << "[WARN] map cache " << fs::path(run.map_cache_dir) << " held " << foreign << " before the build; no "
                << kMapCacheMarker << " marker written, clear_map_cache will not remove it\n";
        } else if (!WriteMapCacheMarker(run.map_cache_dir)) {
            out << "[WARN] cannot write " << (fs::path(run.map_cache_dir) / kMapCacheMarker) << "\n";
        }
    } else {
        // Without mapping the run depends on a map built earlier, so a failed load ends it with
        // the same exit code as a failed build.
        status = yq_keyspot_switch_map_cache(run.map_cache_dir.c_str());
        if (status != 0) {
            std::cerr << "yq_keyspot_switch_map_cache failed: " << status << "\n";
            return 7;
        }
    }

    // Compare list, selection and pose source.
    std::vector<FramePair> compareList = frames;
    std::vector<size_t> selected;
    std::vector<PoseEntry> const* comparePoses = &poses;
    FrameTimeIndex const* compareTimes = &frameTimes;
    // Declared outside the block below because comparePoses and compareTimes may point at them
    // until the compare loop is done; the same goes for noPoses.
    std::vector<PoseEntry> ownPoses;
    FrameTimeIndex ownTimes;
    std::vector<PoseEntry> const noPoses;
    if (run.compare_enabled) {
        bool ownList = false;
        // A compare folder that names the mapping folder again, as in data/./a and data/a, keeps
        // the list already collected, and with it the holdout selection.
        if (!run.compare_data_dir.empty() && run.compare_data_dir.lexically_normal() != frameDir.lexically_normal()) {
            fs::path compareImages;
            compareList = CollectFramePairs(run.compare_data_dir, is3d, compareImages);
            out << "compare_image_dir=" << compareImages << "\n";
            if (compareList.empty()) {
                std::cerr << "no compare image" << cloudspotNoFrames(is3d, run.compare_data_dir) << "\n";
                return 8;
            }
            ownList = true;
        }
        for (size_t p = 0; p < compareList.size(); ++p) {
            // With holdout, only the held-out frames are compared: positions 3 and 7 of 10 give
            // two compares, no holdout gives all 10. ownList is tested first because isHoldout
            // describes the mapping frames, and its positions mean nothing for another folder's
            // list.
            if (ownList || holdout.empty() || isHoldout[p]) selected.push_back(p);
        }
        // Cuts the list after the positions were chosen. The compare loop passes over positions
        // beyond the cut, so with a limit of 10 and holdout positions 4 and 40 only frame 4 is
        // compared.
        if (run.compare_max_frames > 0 && static_cast<size_t>(run.compare_max_frames) < compareList.size()) {
            compareList.resize(static_cast<size_t>(run.compare_max_frames));
        }
        if (!run.compare_data_dir.empty() &&
            (run.mapping_data_dir.empty() ||
             run.compare_data_dir.lexically_normal() != run.mapping_data_dir.lexically_normal())) {
            fs::path found;
            // The folder's own log is preferred over one beside it in the parent folder, and the
            // search stops at the first file found. If neither can be used and mapping is off, the
            // poses loaded from run.pose_log stay in use.
            for (fs::path const& c :
                 {run.compare_data_dir / "pose.log", run.compare_data_dir.parent_path() / "pose.log"}) {
                if (fs::is_regular_file(c, ec)) {
                    found = c;
                    break;
                }
            }
            PoseLogStats ownStats;
            PoseLogCamera ownMeta;
            if (!found.empty() && LoadPoseLog(found.string(), ownPoses, ownTimes, ownStats, ownMeta)) {
                comparePoses = &ownPoses;
                compareTimes = &ownTimes;
                out << "compare pose.log=" << found.string() << " pose_entries=" << ownPoses.size()
                    << " frame_time_index=" << ownTimes.size() << "\n";
            } else if (run.mapping_enabled) {
                // The mapping poses belong to another recording: comparing with them would judge the
                // library on wrong poses, so the compare has no poses at all.
                if (found.empty()) {
                    out << "[WARN] no pose.log found beside compare dir " << run.compare_data_dir;
                } else {
                    out << "[WARN] compare pose.log load failed: " << found.string();
                }
                out << "; the mapping pose.log is not used for another recording\n";
                // The empty list makes the check below report a setup failure, so the frame times
                // still pointing at the mapping log are not used.
                comparePoses = &noPoses;
            }
        }
    }
    std::ofstream summaryCsv, detailsCsv, categoriesCsv, regionCsv;
    if (!openReport("compare_summary.csv", summaryCsv) || !openReport("failure_details.csv", detailsCsv)) return 2;
    // Rows are flushed as they are written, here and in the failure path, so what was checked
    // remains on disk if the process ends in the middle of a library call.
    summaryCsv << kCompareSummaryHeader << "\n" << std::flush;
    detailsCsv << kFailureDetailsHeader << "\n" << std::flush;
    summaryCsv << std::setprecision(6);
    detailsCsv << std::setprecision(6);

    CategoryCounts counts;
    CloudspotCounters n;
    char const* mode = is3d ? "3D" : "2D";
    if (run.compare_enabled) {
        std::string setupReason;
        if (selected.empty()) {
            setupReason = "no compare frames selected";
        } else if (comparePoses->empty()) {
            setupReason = "pose log has no valid pose entries";
        }
        // Reported as one failure with nothing expected, which gives the final message its "no
        // valid compare frame was checked" wording and exit code 9. Clearing the selection skips
        // the loop, while the category report and the region batch further down are still
        // produced.
        if (!setupReason.empty()) {
            std::cerr << "[ERROR] offline reliability check cannot run: " << setupReason << "\n";
            detailsCsv << SetupFailedDetailRow(setupReason) << std::flush;
            summaryCsv << SetupFailedSummaryRow(setupReason) << std::flush;
            ++counts["offline_setup_failed"];
            n.failures = 1;
            n.expected = 0;
            n.setupFailed = true;
            selected.clear();
        }
        int const regionN = RegionMatchCount(std::getenv("YQ_REGION_MATCH_TOPN"), run);
        double box[4];
        // A copy, so a box from the environment applies to this loop alone; the batch over the
        // query folders reads run.region_box.
        std::copy(std::begin(run.region_box), std::end(run.region_box), box);
        ApplyRegionBox(std::getenv("YQ_REGION_BOX"), box);
        for (size_t p : selected) {
            if (p >= compareList.size()) continue;
            FramePair const& f = compareList[p];
            ++n.expected;
            uint64_t const id = FrameIdFromStem(f.stem, p + 1);
            double const time = ResolveFrameTimestamp(f.stem, id, *compareTimes);
            YqKeyspotPose3D pose3;
            // Zeroed because a frame can fail before any of these structs is filled, and its
            // report row prints their fields all the same.
            std::memset(&pose3, 0, sizeof pose3);
            YqKeyspotPose2D pose2;
            std::memset(&pose2, 0, sizeof pose2);
            YqKeyspotCompareResult result;
            std::memset(&result, 0, sizeof result);
            // Single way out for a failed frame: it writes the summary row and the detail row,
            // counts the category and raises n.failures together, so the reports and the verdict
            // agree. It captures by reference, so the rows show pose and result as they stand at
            // the moment of the call.
            auto const fail = [&](FailureInfo const& info, int s) {
                summaryCsv << SummaryRow(id, f, time, pose3, s, result, info) << std::flush;
                WriteFailure(detailsCsv, counts, info.category, info.reason, id, f, time, pose3, s, result);
                ++n.failures;
                std::cerr << "[ERROR] compare " << f.stem << " failure=" << info.category << " reason=" << info.reason
                          << "\n";
            };
            if (!InterpolatePose3D(*comparePoses, time, &pose3)) {
                std::ostringstream reason;
                reason << "pose interpolation failed for timestamp=" << std::fixed << std::setprecision(6) << time;
                // The status 4 is set by this tool, as no library call has been made for the frame
                // at this point.
                fail({"missing_pose", reason.str()}, 4);
                continue;
            }
            pose2.x = pose3.x;
            pose2.y = pose3.y;
            pose2.yaw = pose3.yaw;
            pose2.time_ms = time;
            yq_keyspot_set_debug_context(f.stem.c_str());
            // Input comes first, then the pose, then the matching calls, which take no image of
            // their own. A failure in either update skips the rest of the frame, so the library is
            // not asked to judge it on the previous frame's data.
            int s = is3d ? yq_keyspot_update_rgb_pcd_path(f.image_path.c_str(), f.pcd_path.c_str())
                         : yq_keyspot_update_image_path(f.image_path.c_str());
            if (s != 0) {
                fail({"update_input_failed", "update input failed status=" + std::to_string(s)}, s);
                continue;
            }
            s = is3d ? yq_keyspot_update_pose3d(&pose3) : yq_keyspot_update_pose(&pose2);
            if (s != 0) {
                fail({"update_pose_failed", "update pose failed status=" + std::to_string(s)}, s);
                continue;
            }
            // For the log only: neither the status nor the distance of a region match touches the
            // counters, so it cannot fail a frame.
            if (regionN > 0) {
                std::vector<YqKeyspotRegionMatch> matches(static_cast<size_t>(regionN));
                std::memset(matches.data(), 0, matches.size() * sizeof matches[0]);
                int count = 0;
                int const rs =
                    yq_keyspot_region_match_once(matches.data(), regionN, &count, box[0], box[1], box[2], box[3]);
                // The count comes back from the library; clamping it to the size of matches keeps
                // the loop below inside the vector.
                count = std::clamp(count, 0, regionN);
                std::ostringstream line;
                line << std::setprecision(6) << "REGION_MATCH frame=" << f.stem << " status=" << rs
                     << " results=" << count << " true=(" << pose3.x << "," << pose3.y << ")";
                for (int i = 0; i < count; ++i) {
                    line << " | #" << i << " (" << matches[i].x << "," << matches[i].y << ") inl=" << matches[i].inliers
                         << " raw=" << matches[i].raw_matches;
                }
                // -1 stands for no result, since a real distance is never negative.
                line << " | top1_err_m=" << (count > 0 ? cloudspotTopError(matches[0], pose3.x, pose3.y) : -1.0);
                out << line.str() << "\n";
            }
            s = CompareWithRetry(yq_keyspot_compare_once, result, sleep);
            FailureInfo const info = ClassifyCompare(s, result, is3d, config.match_topk, config.match_valid_threshold);
            // A frame without a failure gets its summary row here; others get theirs through fail,
            // so each compared frame has exactly one summary row.
            if (info.category == "none") {
                summaryCsv << SummaryRow(id, f, time, pose3, s, result, info) << std::flush;
            } else {
                fail(info, s);
            }
            // Counted by the call's status, apart from the classification above: a compare that
            // returns 0 without locating the frame still raises compared, but not located.
            if (s == 0) {
                ++n.compared;
                if (result.located != 0) ++n.located;
                out << mode << " compare frame=" << f.stem << " pose=(" << pose3.x << "," << pose3.y << "," << pose3.z
                    << ") rpy=(" << pose3.roll << "," << pose3.pitch << "," << pose3.yaw << ")"
                    << " located=" << result.located << " nearest=" << result.nearest_found
                    << " raw=" << result.raw_matches << " valid=" << result.valid_matches << " z_skip=" << result.z_skip
                    << " pixel_reject=" << result.pixel_reject << " kp_reject=" << result.keypoint_reject
                    << " proj_reject=" << result.projection_reject << " dist_reject=" << result.pixel_distance_reject
                    << " nearest_dist=" << result.nearest_distance << " nearest_angle=" << result.nearest_angle
                    << " pixel_limit=" << result.pixel_threshold << "\n";
            }
        }
        out << mode << " compare summary compared=" << n.compared << " located=" << n.located << "/" << n.compared
            << " expected=" << n.expected << " failures=" << n.failures << "\n";
    }
    // Opened after the compare because it is written once from the finished counts; with the
    // compare switched off these are empty.
    if (!openReport("failure_categories.csv", categoriesCsv)) return 2;
    WriteFailureCategories(categoriesCsv, counts);

    // Depends on the configuration alone: YQ_REGION_MATCH_TOPN affects the compare loop but does
    // not start this batch.
    if (run.region_enabled && !run.query_dirs.empty()) {
        if (!openReport("region_match_batch.csv", regionCsv)) return 2;
        regionCsv << "query_dir,frame,rank,x,y,z,yaw,inliers,raw_matches,true_x,true_y,top1_err_m\n"
                  << std::setprecision(6);
        // At least one result is requested, so a top_n of 0, which turns region matching off in
        // the compare loop, still works here as 1.
        int const topN = std::max(1, run.region_top_n);
        for (fs::path const& dir : run.query_dirs) {
            fs::path queryImages;
            std::vector<FramePair> const queries = CollectFramePairs(dir, is3d, queryImages);
            std::vector<PoseEntry> qPoses;
            FrameTimeIndex qTimes;
            PoseLogStats qStats;
            PoseLogCamera qMeta;
            std::string const qLog = AutoResolvePoseLog(dir, dir, dir);
            // Without a usable pose log the folder is still matched; its rows then carry 0 for the
            // true position and -1 for the error.
            bool const truth = !qLog.empty() && LoadPoseLog(qLog, qPoses, qTimes, qStats, qMeta);
            int solved = 0, entered = 0;
            double sum = 0.0, worst = 0.0;
            for (FramePair const& f : queries) {
                int const us = is3d ? yq_keyspot_update_rgb_pcd_path(f.image_path.c_str(), f.pcd_path.c_str())
                                    : yq_keyspot_update_image_path(f.image_path.c_str());
                // A frame whose input is refused gets no row and no log line, yet still counts in
                // frames= of the summary, which is the size of the list.
                if (us != 0) continue;
                std::vector<YqKeyspotRegionMatch> matches(static_cast<size_t>(topN));
                std::memset(matches.data(), 0, matches.size() * sizeof matches[0]);
                int count = 0;
                int const rs = yq_keyspot_region_match_once(matches.data(), topN, &count, run.region_box[0],
                                                            run.region_box[1], run.region_box[2], run.region_box[3]);
                count = std::clamp(count, 0, topN);
                YqKeyspotPose3D truePose;
                std::memset(&truePose, 0, sizeof truePose);
                bool havePose = false;
                if (truth) {
                    uint64_t const id = FrameIdFromStem(f.stem, 0);
                    havePose = InterpolatePose3D(qPoses, ResolveFrameTimestamp(f.stem, id, qTimes), &truePose);
                }
                double err = -1.0;
                if (count > 0) {
                    ++solved;
                    // solved counts frames with a result, entered only those that also have a true
                    // pose. With 8 solved and 6 posed frames the mean is taken over 6; with none
                    // posed it is printed as -1.
                    if (havePose) {
                        err = cloudspotTopError(matches[0], truePose.x, truePose.y);
                        sum += err;
                        worst = entered == 0 ? err : std::max(worst, err);
                        ++entered;
                    }
                    for (int i = 0; i < count; ++i) {
                        regionCsv << CsvCell(dir.string()) << ',' << CsvCell(f.stem) << ',' << i << ',' << matches[i].x
                                  << ',' << matches[i].y << ',' << matches[i].z << ',' << matches[i].yaw << ','
                                  << matches[i].inliers << ',' << matches[i].raw_matches << ','
                                  << (havePose ? truePose.x : 0.0) << ',' << (havePose ? truePose.y : 0.0) << ','
                                  << (i == 0 ? err : -1.0) << '\n';
                    }
                    regionCsv.flush();
                }
                out << "REGION_BATCH dir=" << dir.filename().string() << " frame=" << f.stem << " status=" << rs
                    << " results=" << count << " top1_err_m=" << err << "\n";
            }
            out << "REGION_BATCH_SUMMARY dir=" << dir.string() << " frames=" << queries.size() << " solved=" << solved
                << " mean_top1_err_m=" << (entered > 0 ? sum / entered : -1.0) << " max_top1_err_m=" << worst << "\n";
        }
    }
    // Shut down before the verdict is printed; clearing live keeps the destructor from calling
    // uninit a second time.
    yq_keyspot_uninit();
    library.live = false;

    // Only the compare decides between 9 and 0. Skipped mapping frames, a marker that could not be
    // written and poor region matches leave the exit code at 0.
    if (run.compare_enabled && (n.failures > 0 || n.setupFailed)) {
        std::cerr << "XFEAT reliability check failed: ";
        if (n.expected > 0) {
            std::cerr << n.failures << " / " << n.expected << " compare frames did not return located=1";
        } else {
            std::cerr << "no valid compare frame was checked";
        }
        std::cerr << ". See " << (run.output_dir / "failure_details.csv") << " and " << runLog << "\n";
        return 9;
    }
    out << "XFEAT offline test finished map=" << run.map_cache_dir << " output=" << run.output_dir << "\n";
    return 0;
}

}  // namespace cloudspot
