// The files of a vision map: pose-log camera line, star documents, heat map, vision-map folder, archive.
#include "yqSpool/VisionMapFiles.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sceneforge/StarPlotter.h"
#include "yqCommon/JsonText.h"
#include "yqMap/AtomicFile.h"
#include "yqMap/MapArchiveWriter.h"

namespace Spool {

namespace {

constexpr int kInfo = 1;
constexpr int kWarning = 2;
constexpr int kError = 3;
char const kCategory[] = "Slam2d";
// Differs from kCategory in its first letter only; the archive step logs under this one, so
// merging the two would move its lines to another category.
char const kArchiveCategory[] = "slam2d";

// The JSON object of a pose-log line: the text from its first "{" on. Throws when there is no "{" or
// the text is no JSON.
nlohmann::json PoseLogObject(std::string const& line) {
    size_t const brace = line.find('{');
    if (brace == std::string::npos) throw std::runtime_error("pose log line without an object");
    return common::parseJson(line.substr(brace));
}

// The "pose" x, y of a pose-log object, when it has them.
bool PosePoint(nlohmann::json const& object, float* x, float* y) {
    // Returns false for an object without a usable "pose", but get<float>() throws when x or y is
    // no number. Add_Ex_Top_Points catches that for each line, while Draw_Trajectory gives up on
    // the whole log.
    if (!object.is_object()) return false;
    auto const pose = object.find("pose");
    if (pose == object.end() || !pose->is_object() || !pose->contains("x") || !pose->contains("y")) return false;
    *x = pose->at("x").get<float>();
    *y = pose->at("y").get<float>();
    return true;
}

// The file extension selects the image format. Encoding happens in memory first, so an image that
// is empty or cannot be encoded returns false before the target file is touched.
bool WriteImageAtomic(std::string const& path, cv::Mat const& image) {
    std::vector<uchar> bytes;
    std::string const ext = std::filesystem::path(path).extension().string();
    if (image.empty() || !cv::imencode(ext, image, bytes)) return false;
    return mapfiles::writeFileAtomic(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

std::string PoseLogTime() {
    // Seconds and milliseconds come from this one clock reading, so the two parts of the text
    // belong to the same moment.
    auto const now = std::chrono::system_clock::now();
    std::time_t const t = std::chrono::system_clock::to_time_t(now);
    long const ms =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    // Fills the local tm instead of the static buffer that localtime shares between threads.
    localtime_r(&t, &local);
    char text[64];
    size_t const n = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    char out[80];
    // The milliseconds are padded to three digits, so 7 ms is written as ",007".
    std::snprintf(out, sizeof(out), "%.*s,%03ld", static_cast<int>(n), text, ms);
    return out;
}

std::string DefaultStarDocument() {
    nlohmann::json document;
    document["star_default_param"]["matchR"] = 100;
    // The empty arrays are set explicitly, because a default-constructed JSON value would be
    // written as null.
    document["star_default_param"]["visible_region"] = nlohmann::json::array();
    document["stars"] = nlohmann::json::array();
    return common::dumpJson(document, 4);
}

// Reads, checks and rewrites the document at `path`. The result tells only whether a document
// could be written: falling back to the default one is a warning and still returns true.
bool EnsureStarDocument(std::string const& path, VisionLog const& log) {
    std::string text;
    nlohmann::json document;
    bool kept = false;
    if (std::filesystem::exists(path) && mapfiles::readWholeFile(path, text)) {
        document = common::parseJson(text, false);
        // Only the presence of "stars" counts, not its type: {"stars":null} is kept, while a
        // top-level list or broken text is replaced by the default.
        kept = !document.is_discarded() && document.is_object() && document.contains("stars");
    }
    // A kept document is written back as well, so the file ends up with the same indentation of 4
    // in both cases.
    std::string const out = kept ? common::dumpJson(document, 4) : DefaultStarDocument();
    if (!kept) log(kCategory, kWarning, "Spool::generate empty " + path);
    if (!mapfiles::writeFileAtomic(path, out)) {
        log(kCategory, kError, "Spool: cannot write the star document " + path);
        return false;
    }
    return true;
}

// Adds made-up stars along the driven path: the poses are read from the log first, then a star is
// placed near each pose that lies more than 5 units from the last star placed. Only the JSON value
// in memory changes; a log that cannot be opened leaves it as it was.
void Add_Ex_Top_Points(nlohmann::json& document, std::string const& pose_log, VisionLog const& log,
                       std::optional<uint32_t> seed, HeatMapRules const& rules) {
    std::ifstream in(pose_log);
    if (!in) {
        log(kCategory, kError,
            std::string("Add_Ex_Top_Points: open poselog_file failed") + (rules.path_in_open_error ? pose_log : ""));
        return;
    }
    std::vector<std::pair<float, float>> path;
    std::string line;
    while (std::getline(in, line)) {
        size_t const brace = line.find('{');
        // Lines without an object or with broken JSON are skipped here, whereas Draw_Trajectory
        // fails on them.
        if (brace == std::string::npos) continue;
        nlohmann::json const object = common::parseJson(line.substr(brace), false);
        if (object.is_discarded()) continue;
        float x = 0.0f;
        float y = 0.0f;
        try {
            if (PosePoint(object, &x, &y)) path.emplace_back(x, y);
        } catch (std::exception const&) {
            // a pose whose x or y is no number adds no point
        }
    }
    // With a seed the same path and rules give the same stars on each run with the same library;
    // without one they differ from run to run.
    std::mt19937 generator(seed ? *seed : std::random_device()());
    std::uniform_real_distribution<float> offset(-1.0f, 1.0f);
    std::uniform_real_distribution<float> height(4.0f, 6.0f);
    std::uniform_real_distribution<double> spread(-1.0, 1.0);
    // The mapping module gives every star of one call the document's member count as its "idx".
    int const idx_of_call = static_cast<int>(document.size());
    // A start value far from any usual pose, so that the first pose passes the distance test and
    // gets a star.
    float last_x = -999999.0f;
    float last_y = -999999.0f;
    for (auto const& p : path) {
        float const dx = p.first - last_x;
        float const dy = p.second - last_y;
        // The distance runs to the shifted star, not to the pose that produced it. With a star at
        // (0.5, 0), the pose (5.4, 0) is 4.9 away and skipped, while (6, 0) is 5.5 away and gets a
        // star.
        if (std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy) <= 5.0) continue;
        try {
            float sx = 0.0f;
            float sy = 0.0f;
            float z = 0.0f;
            // Both branches shift x and y by up to 1 and put z between about 4 and 6, but they
            // draw from different distributions, so one seed gives different stars under the two
            // rules. The draw order x, y, z is part of what a seed reproduces.
            if (rules.height_around_five) {
                sx = static_cast<float>(p.first + spread(generator));
                sy = static_cast<float>(p.second + spread(generator));
                z = static_cast<float>(5.0 + spread(generator));
            } else {
                sx = p.first + offset(generator);
                sy = p.second + offset(generator);
                z = height(generator);
            }
            nlohmann::json star;
            star["class_"] = "dot";
            star["classIdx"] = 6;
            star["crds"] = {sx, sy, z};
            // size() counts the top-level members of the document, not its stars. The default
            // document has two, so its stars get idx 2 under either rule. With one member and no
            // "stars", the append rule gives the first star 1 and the next ones 2, since "stars"
            // has been added by then; the other rule gives 1 throughout.
            star["idx"] = rules.idx_at_append ? static_cast<int>(document.size()) : idx_of_call;
            if (!document.contains("stars") || document["stars"].is_null()) document["stars"] = nlohmann::json::array();
            document["stars"].push_back(star);
            // Reached only after the star was appended: when the document cannot take one, the
            // exception skips this update and the next pose is still measured from the last star
            // that was stored.
            last_x = sx;
            last_y = sy;
        } catch (std::exception const&) {
            log(kCategory, kError, "Add_Ex_Top_Points: exception");
        }
    }
}

// Turns a map point into an image pixel. Map y grows upwards and image rows grow downwards, hence
// the subtraction from the row count. With resolution 0.05, origin (-10, -5) and 400 rows, the
// point (0, 0) gives column 200 and row 400 - 100 = 300.
cv::Point TrajectoryPixel(float x, float y, float resolution, float ox, float oy, int rows, HeatMapRules const& rules) {
    float const inv = 1.0f / resolution;
    float const px = (x - ox) * inv;
    float const py = (y - oy) * inv;
    float const row = static_cast<float>(rows) - py;
    // The rules differ only on exact halves: 2.5 becomes 2 with nearbyint in the default rounding
    // mode, and 3 with lround.
    if (rules.ties_to_even)
        return cv::Point(static_cast<int>(std::nearbyint(px)), static_cast<int>(std::nearbyint(row)));
    return cv::Point(static_cast<int>(std::lround(px)), static_cast<int>(std::lround(row)));
}

// Draws the logged path into `image` itself. All points are collected before the first line is
// drawn, so a log that fails half-way leaves the image unchanged.
bool Draw_Trajectory(cv::Mat& image, std::string const& pose_log, float resolution, cv::Point3f const& origin,
                     VisionLog const& log, HeatMapRules const& rules) {
    std::ifstream in(pose_log);
    if (!in) {
        log(kCategory, kError, "Draw_Trajectory: open poselog_file failed" + pose_log);
        return false;
    }
    if (image.empty()) {
        log(kCategory, kError, "Draw_Trajectory: image is empty");
        return false;
    }
    std::vector<cv::Point> points;
    try {
        std::string line;
        while (std::getline(in, line)) {
            float x = 0.0f;
            float y = 0.0f;
            // The camera line written by PreGen has an object but no "pose" and is passed over. A
            // line with no object at all, even a blank one, throws and ends the drawing with
            // false.
            if (PosePoint(PoseLogObject(line), &x, &y))
                points.push_back(TrajectoryPixel(x, y, resolution, origin.x, origin.y, image.rows, rules));
        }
    } catch (std::exception const& e) {
        log(kCategory, kError,
            rules.plain_texts ? std::string("Draw_Trajectory: exception")
                              : std::string("Draw_Trajectory: exception (") + e.what() + ")");
        return false;
    }
    // Starts at the second point, so a log with no pose or a single one draws nothing and still
    // succeeds. The colour is blue in OpenCV's BGR order.
    for (size_t k = 1; k < points.size(); ++k)
        cv::line(image, points[k - 1], points[k], cv::Scalar(255, 0, 0), 3, cv::LINE_8);
    return true;
}

// Reads the scale and origin from the map description, adds the path stars to the star list, has
// StarPlotter render the result over the map image, draws the path on top and writes the picture.
// The output is written last, so an earlier failure leaves an existing heat map alone.
bool Draw_Heat_Map(HeatMapFiles const& files, VisionLog const& log, std::optional<uint32_t> seed,
                   HeatMapRules const& rules) {
    namespace fs = std::filesystem;
    // The pose log is not checked here; when it cannot be opened, Add_Ex_Top_Points adds nothing
    // and Draw_Trajectory then ends the run with false.
    if (!fs::exists(files.yaml) || !fs::exists(files.pgm) || !fs::exists(files.stars)) {
        log(kCategory, kInfo, "generateHeatMap: map not exist");
        return false;
    }
    try {
        std::ifstream description(files.yaml);
        std::vector<std::string> lines;
        for (std::string line; std::getline(description, line);) lines.push_back(line);
        // The description is read by position, not as YAML: the third line must be the resolution
        // and the fourth the origin. "resolution: 0.05" cut at 12 leaves "0.05", and "origin:
        // [-10, -5, 0]" cut at 8 leaves the list. The length checks guarantee at least one
        // character after each cut.
        if (lines.size() < 4 || lines[2].size() < 13 || lines[3].size() < 9)
            throw std::runtime_error("map description too short");
        float const resolution = std::stof(lines[2].substr(12));
        nlohmann::json const origin_list = common::parseJson(lines[3].substr(8));
        if (!origin_list.is_array() || origin_list.size() < 3) throw std::runtime_error("origin is no list of three");
        cv::Point3f const origin(origin_list[0].get<float>(), origin_list[1].get<float>(), origin_list[2].get<float>());
        // Written as a negation so that NaN is rejected too; TrajectoryPixel divides by this
        // value.
        if (!(resolution > 0.0f)) throw std::runtime_error("resolution is not positive");
        // Loaded with three channels even though the map may be grey, so that colours can be drawn
        // on it.
        cv::Mat const map = cv::imread(files.pgm, cv::IMREAD_COLOR);
        if (map.empty()) throw std::runtime_error("map image unreadable");
        std::string text;
        if (!mapfiles::readWholeFile(files.stars, text)) throw std::runtime_error("star document unreadable");
        nlohmann::json stars = common::parseJson(text);
        // Changes the parsed copy only; the star file on disk does not receive the added stars.
        Add_Ex_Top_Points(stars, files.pose_log, log, seed, rules);
        nlohmann::json const list = stars.is_object() && stars.contains("stars") ? stars["stars"] : nlohmann::json();
        std::shared_ptr<cv::Mat> const plot =
            StarPlotter(StarPlotter::RowRule::FromBottom)
                .run(map, common::dumpJson(list), cv::Vec3f(origin.x, origin.y, origin.z), resolution, 0.8f, 0.1f);
        if (!Draw_Trajectory(*plot, files.pose_log, resolution, origin, log, rules)) {
            log(kCategory, kError, "generateHeatMap: Draw_Trajectory failed");
            return false;
        }
        if (!WriteImageAtomic(files.out, *plot)) {
            log(kCategory, kError, "generateHeatMap: cannot write " + files.out);
            return false;
        }
        return true;
    } catch (std::exception const& e) {
        log(kCategory, kInfo,
            rules.plain_texts ? std::string("generateHeatMap: exception")
                              : std::string("generateHeatMap: exception (") + e.what() + ")");
        return false;
    }
}

// Writes a pose log that consists of one line with the top camera's calibration. The write
// replaces the whole file, so this has to run before any pose is added to it.
bool PreGen(nlohmann::json const& camera_params, std::string const& work_dir, VisionLog const& log) {
    try {
        nlohmann::json const* top = nullptr;
        for (auto const& camera : camera_params.at("cameraParams")) {
            // The first camera with location 3 is taken. at() throws on a missing key, so an
            // incomplete entry listed before that camera ends the call through the catch below.
            if (camera.at("device_params").at("location").get<int>() == 3) {
                top = &camera;
                break;
            }
        }
        if (top == nullptr) {
            log(kCategory, kError, "Spool::invalid camera params, missing top vision camera(location=3)");
            return false;
        }
        nlohmann::json const& c = top->at("calibrated_params");
        // Throws when a key is missing or its value is no number. All values are read before the
        // file is written, so an incomplete calibration leaves the pose log untouched.
        auto value = [&c](char const* key) { return c.at(key).get<float>(); };
        float const k[5] = {value("k1"), value("k2"), value("k3"), value("k4"), value("k5")};
        float const fx = value("fx"), cx = value("cx"), fy = value("fy"), cy = value("cy");
        float const ext[6] = {value("camera_x"),   value("camera_y"),     value("camera_z"),
                              value("camera_yaw"), value("camera_pitch"), value("camera_roll")};
        nlohmann::json line;
        line["top_cam_info"]["D"] = {k[0], k[1], k[2], k[3], k[4]};
        // The 3x3 camera matrix row by row: fx 0 cx, 0 fy cy, 0 0 1.
        line["top_cam_info"]["K"] = {fx, 0.0f, cx, 0.0f, fy, cy, 0.0f, 0.0f, 1.0f};
        line["top_cam_info"]["top_cam_ext"] = {ext[0], ext[1], ext[2], ext[3], ext[4], ext[5]};
        line["top_cam_name"]["name"] = "FAKE_CAM_NAME";
        // The text before the object must stay free of "{", because the readers in this file parse
        // a line from its first brace on.
        if (!mapfiles::writeFileAtomic(work_dir + "pose.log",
                                       PoseLogTime() + " [CRITICAL] " + common::dumpJson(line) + "\n")) {
            log(kCategory, kError, "Spool: cannot write " + work_dir + "pose.log");
            return false;
        }
        return true;
    } catch (std::exception const& e) {
        log(kCategory, kError, std::string("Spool::parse camera params error: ") + e.what());
        return false;
    }
}

// Gathers the files of a finished vision map in the vision-map and map folders, then derives the
// PNG and an empty .yaml.yqmap file. A failed step is logged and makes the result false, but the
// remaining steps still run.
bool SaveVisMap(VisMapFolders const& folders, std::string const& name, std::string const& laser_prefix,
                VisionLog const& log, VisMapRules const& rules) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(folders.vismap, error);
    if (!fs::is_directory(folders.vismap)) {
        log(kCategory, kError, "Spool: cannot create the vision-map folder " + folders.vismap);
        return false;
    }
    struct Copy {
        std::string from;
        std::string to;
        bool replace;
    };
    // The star files of this build replace older copies, so a map mapped again never keeps another
    // build's stars; the model files are the installation's and stay as first copied. The program keeps
    // the resource folder's star files too (its map angle lives in the copied "top_angle.json").
    bool const star = rules.replace_resource_star_files;
    std::vector<Copy> const copies = {
        {folders.resource + "detail_conf.json", folders.vismap + "detail_conf.json", star},
        {folders.resource + "laser_lines.json", folders.vismap + "laser_lines.json", star},
        {folders.resource + "top_angle.json", folders.vismap + "top_angle.json", star},
        {folders.resource + "top_lines.json", folders.vismap + "top_lines.json", star},
        {folders.resource + "Backbone.orvexr2", folders.vismap + "Backbone.orvexr2", false},
        {folders.resource + "Head_00.orvexr2", folders.vismap + "Head_00.orvexr2", false},
        {folders.resource + "config.json", folders.vismap + "config.json", false},
        {folders.work + "top_points.json", folders.vismap + "top_points.json", true},
        {laser_prefix + ".pgm", folders.map + name + ".pgm", true},
        {laser_prefix + ".yaml", folders.map + name + ".yaml", true},
    };
    bool ok = true;
    for (Copy const& c : copies) {
        // A missing source is logged but does not make the result false, so true does not mean
        // that each listed file is there.
        if (!fs::exists(c.from)) {
            log(kCategory, kError, "Spool::" + c.from + " does not exists, skip copy");
            continue;
        }
        // Files marked as not replaceable are copied only when the target does not exist yet.
        if (!c.replace && fs::exists(c.to)) continue;
        std::string text;
        if (!mapfiles::copyFileAtomic(c.from, c.to, false, &text)) {
            log(kCategory, kError, "Spool: cannot copy " + c.from + " to " + c.to + ": " + text);
            ok = false;
        }
    }
    // Has to follow the copy loop, since it reads the grid from its place in the map folder. When
    // that file is missing or unreadable the image is empty, WriteImageAtomic returns false and so
    // does the whole call.
    cv::Mat const grid = cv::imread(folders.map + name + ".pgm", cv::IMREAD_COLOR);
    if (!WriteImageAtomic(folders.map + name + ".png", grid)) {
        log(kCategory, kError, "Spool: cannot write " + folders.map + name + ".png");
        ok = false;
    }
    if (mapfiles::writeFileAtomic(folders.map + name + ".yaml.yqmap", std::string())) {
        log(kCategory, kInfo, "Spool::generate empty yqmap successfully");
    } else {
        ok = false;
    }
    if (ok) log(kCategory, kInfo, "Spool::Save vismap success, path: " + folders.vismap);
    return ok;
}

// Packs the files of one map into <name>.zip in the map folder. Member names are relative to that
// folder: the map "hall" gives hall.yaml, hall.heatmap.png and so on, plus the entry vismap/hall.
bool ArchiveMap(std::string const& map_folder, std::string const& name, VisionLog const& log) {
    std::vector<std::string> members;
    for (char const* ext : {"yaml", "png", "pgm", "heatmap.png", "yaml.yqmap"}) members.push_back(name + "." + ext);
    std::string const tree = "vismap/" + name;
    members.push_back(tree);
    mapfiles::ArchiveWriteResult const result =
        mapfiles::writeMapArchive(map_folder, map_folder + name + ".zip", members);
    // Missing members are only logged; the return value follows result.ok alone. The vision-map
    // entry is told apart by its name, because it has a message of its own.
    for (std::string const& missing : result.missing) {
        if (missing == tree) {
            log(kArchiveCategory, kError, "zip add vismap failed:" + name);
        } else {
            log(kArchiveCategory, kError, "zip add file failed:" + missing);
        }
    }
    if (!result.ok) log(kArchiveCategory, kError, "zip add file failed:" + name + ".zip: " + result.error);
    return result.ok;
}

}  // namespace Spool
