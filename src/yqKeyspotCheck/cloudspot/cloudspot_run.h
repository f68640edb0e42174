#pragma once
// cloudspot's run: the library setup, mapping, compare and region batch in their order, and the pieces
// of it that tests drive alone.

#include <cstdint>
#include <string>
#include <vector>

#include "keyspot/keyspot.h"
#include "yqKeyspotCheck/cloudspot/outcomes.h"
#include "yqKeyspotCheck/cloudspot/pose_log.h"
#include "yqKeyspotCheck/cloudspot/run_config.h"

namespace cloudspot {

// The XFeat model configuration ("config.json" of the resource folder).
struct XfeatModelConfig {
    int kernel_size = 5;
    float detection_thr = 0.05f;
    int image_width = 640;
    int image_height = 512;
    int top_k = 4096;
};
bool ReadXfeatModelConfig(std::string const& path, XfeatModelConfig& out);

// The library configuration: the library's defaults, the model's size and top-k, the work mode, then
// the keys of algorithm_config, then the 2D z-count rule. False with "key: reason" when a key holds a
// value of the wrong type.
bool BuildKeyspotConfig(RunConfig const& run, XfeatModelConfig const& model, YqKeyspotConfig& config,
                        std::string& error);

// The camera from the pose log's metadata, or the built-in one; source "pose.log" or "built-in fallback".
YqKeyspotCamera BuildKeyspotCamera(PoseLogCamera const& meta, std::string& source);

struct FeatureMasks {
    std::vector<std::string> files;
    int black_border = 1;
    int dilate_px = 5;
    int black_threshold = 8;
};
// False with "key: reason" for a value of the wrong type.
bool ReadFeatureMasks(RunConfig const& run, FeatureMasks& masks, std::string& error);

// The sorted holdout positions of n frames: at most n - 1, chosen by an MT19937 shuffle of the seed.
std::vector<size_t> SelectHoldout(size_t n, int count, uint32_t seed);

// The per-frame region match count: YQ_REGION_MATCH_TOPN when set (0 when no number), else the
// configured top N when region matching is on, else 0.
int RegionMatchCount(char const* envTopN, RunConfig const& run);
// The box with YQ_REGION_BOX's first up to four comma-separated numbers in place of its values.
void ApplyRegionBox(char const* envBox, double box[4]);

// Name of the marker file a map cache that cloudspot built holds: its first line "map cache built by
// cloudspot", then one line per file the builds wrote (relative to the cache).
extern char const kMapCacheMarker[];
// Empty when the folder is absent, empty, or holds only the marker and the files it lists; else the
// first other entry (relative to the folder), or a note in brackets when there is no marker or the folder
// cannot be read.
std::string MapCacheForeignEntry(std::filesystem::path const& cache);
// Writes the marker listing every file the folder now holds; false when it cannot be written.
bool WriteMapCacheMarker(std::filesystem::path const& cache);
// Empty when the folder may be removed as a map cache; else why not: the root, the home folder, a
// folder holding the output, data, resource or query folders or the pose log, no marker, or a file the
// marker does not list.
std::string MapCacheRemovalRefusal(RunConfig const& run);

// The whole run; the exit code. `sleep` waits between NO_DATA answers.
int RunCloudspot(int argc, char** argv, Sleeper const& sleep);

}  // namespace cloudspot
