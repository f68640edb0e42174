#pragma once
// The files of a vision map that the mapping module writes after a session, without the bus: the
// camera line that opens the work folder's pose log, the star document ("top_points.json") and its
// default, the synthetic stars along the driven path, the heat map (laser map, stars, driven path), the
// vision-map folder and the map folder's side files, and the map archive.
//
// Files of the map and vision-map folders are written to a temporary file, synced and renamed. No
// function throws: every failure is a log line through the sink and a false result.
//
// Stateless; runs on the mapping task thread, one call at a time for one map.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>
#include <opencv2/core.hpp>

namespace Spool {

// Log sink: category ("Slam2d", or "slam2d" for the archive lines), level (common::LogLevel numbers),
// text.
using VisionLog = std::function<void(std::string const& category, int level, std::string const& text)>;

// Where the heat maps of the mapping module and of the vision-map build program differ; the defaults
// are the mapping module's.
struct HeatMapRules {
    // Path pixels rounded halves to even (the program), else halves away from zero.
    bool ties_to_even{false};
    // The program's synthetic star height: 5 plus a double drawn from [-1, 1); else a float from [4, 6).
    bool height_around_five{false};
    // The program's "idx": the document's member count when the star is added; else the count of the
    // document passed in, for every star of the call.
    bool idx_at_append{false};
    // "Add_Ex_Top_Points: open poselog_file failed" followed by the path (the program), else alone.
    bool path_in_open_error{false};
    // Error texts exactly as they stand (the program); else the cause is appended in brackets.
    bool plain_texts{false};

    static HeatMapRules visionMapBuild() { return {true, true, true, true, true}; }
};

// The local time of a pose-log line: "%Y-%m-%d %H:%M:%S,mmm".
std::string PoseLogTime();

// The default star document: "star_default_param" {"matchR": 100, "visible_region": []}, "stars": [],
// indented by 4 spaces.
std::string DefaultStarDocument();

// Makes sure `path` holds a star document: an object with a member "stars" (whatever its value) is
// kept, anything else (missing, no JSON, no object, no "stars") is replaced by the default document with
// the warning "Spool::generate empty <path>". Either is written back indented by 4 spaces. False when
// the file cannot be written.
bool EnsureStarDocument(std::string const& path, VisionLog const& log);

// Appends synthetic "dot" stars along the path of the pose log to `document`'s "stars": the first path
// point always gets one, a later point only when it lies more than 5 m from the last star; each star is
// moved by a random offset in [-1, 1) on x and y and gets a height in [4, 6). The generator is seeded
// with `seed`, or from the random device when none is given. An unreadable pose log leaves the document
// unchanged with the error "Add_Ex_Top_Points: open poselog_file failed".
void Add_Ex_Top_Points(nlohmann::json& document, std::string const& pose_log, VisionLog const& log,
                       std::optional<uint32_t> seed = std::nullopt, HeatMapRules const& rules = HeatMapRules());

// The pixel of a path point: column round((x - ox) / r), row round(rows - (y - oy) / r) (single precision,
// the division as a multiplication by 1 / r; halves as the rules say).
cv::Point TrajectoryPixel(float x, float y, float resolution, float ox, float oy, int rows,
                          HeatMapRules const& rules = HeatMapRules());

// Draws the path of the pose log (the "pose" x, y of every line) onto `image` in blue, 3 pixels wide.
// False, with an error line, when the log cannot be opened, the image is empty, or a line holds no JSON
// object after its first "{" (lines drawn before stay).
bool Draw_Trajectory(cv::Mat& image, std::string const& pose_log, float resolution, cv::Point3f const& origin,
                     VisionLog const& log, HeatMapRules const& rules = HeatMapRules());

struct HeatMapFiles {
    std::string yaml;      // the map's description
    std::string pgm;       // the map's image
    std::string stars;     // the vision map's star document
    std::string pose_log;  // the work folder's pose log
    std::string out;       // the picture, M.heatmap.png
};

// The heat map: the map image with the stars (those of the document and the synthetic ones along the
// path) and the driven path, written as a PNG. The resolution is read from the description's line 3
// from its 13th character, the origin from line 4 from its 9th (both description forms). False, and no
// picture written, when an input is missing ("generateHeatMap: map not exist"), cannot be read
// ("generateHeatMap: exception") or the path cannot be drawn ("generateHeatMap: Draw_Trajectory failed").
bool Draw_Heat_Map(HeatMapFiles const& files, VisionLog const& log, std::optional<uint32_t> seed = std::nullopt,
                   HeatMapRules const& rules = HeatMapRules());

// The camera line of the pose log for the first camera of `camera_params`["cameraParams"] whose
// "device_params" "location" is 3: writes work_dir + "pose.log" holding that one line. False with an
// error line when no camera has location 3, or when an entry or a calibration value cannot be read.
bool PreGen(nlohmann::json const& camera_params, std::string const& work_dir, VisionLog const& log);

// Folders of one vision map; every text ends with '/'.
struct VisMapFolders {
    std::string map;       // the map folder: M.pgm, M.yaml, M.png, M.yaml.yqmap, M.heatmap.png, M.zip
    std::string vismap;    // the vision-map folder of M: map + "vismap/" + M + "/"
    std::string resource;  // the model folder: model files and the build's star files
    std::string work;      // the recording's work folder
};

// Where the vision-map folders of the mapping module and of the vision-map build program differ; the
// defaults are the mapping module's.
struct VisMapRules {
    // The resource folder's star files ("detail_conf.json", "laser_lines.json", "top_angle.json",
    // "top_lines.json") replace older copies (the module), else they stay as first copied like the
    // model files (the program: only the work folder's "top_points.json" and the laser pair replace).
    bool replace_resource_star_files{true};

    static VisMapRules visionMapBuild() { return {false}; }
};

// Fills the vision-map folder and the map folder: the five star files of the build ("top_points.json"
// from the work folder, "detail_conf.json", "laser_lines.json", "top_angle.json", "top_lines.json" from
// the resource folder) replace older copies; the model files ("Backbone.orvexr2", "Head_00.orvexr2",
// "config.json") are copied only when absent; the laser pair at `laser_prefix` replaces M.pgm and
// M.yaml; M.png is the image re-encoded in colour; M.yaml.yqmap is emptied. A missing source is logged
// and skipped. False when the folder, the pair or the picture cannot be written.
bool SaveVisMap(VisMapFolders const& folders, std::string const& name, std::string const& laser_prefix,
                VisionLog const& log, VisMapRules const& rules = VisMapRules());

// The map archive M.zip in the map folder, built anew by the map archive writer: M.yaml, M.png, M.pgm,
// M.heatmap.png, M.yaml.yqmap and the tree "vismap/M". A missing file is logged ("zip add file failed:"
// + file), a missing tree "zip add vismap failed:" + M, both with the category "slam2d". True when the
// archive was written.
bool ArchiveMap(std::string const& map_folder, std::string const& name, VisionLog const& log);

}  // namespace Spool
