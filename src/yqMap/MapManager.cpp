/*
 * Creates, loads and saves the files of a map, whose names are formed by adding endings to the
 * map's path. ReadMap chooses the loader by whether the path holds ".map", and its bundle form
 * appends the optional content of the feature file. The feature readers share loadFeatureJson; the
 * feature writers hold that file's mutex while they load the whole document, replace one member
 * and write it back atomically. Feature files hold angles in degrees, memory holds radians. The
 * grid and memory limits are checked before the large grids are built.
 */
#include "yqMap/MapManager.h"

#include <dirent.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "algo/foundation/angle_units.h"
#include "algo/foundation/cv_utils.h"
#include "algo/foundation/file_funtions.h"
#include "algo/foundation/map_reader_ros.h"
#include "yqCommon/JsonText.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/json_depth.h"
#include "yqCommon/log_level.h"
#include "yqMap/AtomicFile.h"
#include "yqMap/MapLog.h"
#include "yqMap/YqTopoConvert.h"

namespace {

using json = nlohmann::json;

using algo::kDegToRad;  // the file format's truncated constants
using algo::kRadToDeg;
// Used for the cell limit as well as for the trust and prob grids of ".map" maps, so a change
// affects both the refusal of maps and the grids' scale.
constexpr double kGridResolution = 0.05;

// Guards g_app_data_folder, which is declared further down.
std::mutex g_app_data_mutex;

// One mutex per feature file, held by each writer around its read-modify-write, so that two writers of
// one file in this process (plate generation, learned tags, map tools) never lose each other's member.
std::mutex& featureFileMutex(std::string const& file) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> table;
    std::lock_guard<std::mutex> lock(guard);
    // The table holds pointers and drops no entry, so the returned reference stays valid after
    // `guard` is released. The key is the path as spelled: writers must spell a file the same way
    // to share its mutex.
    std::unique_ptr<std::mutex>& slot = table[file];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}
std::string g_app_data_folder;  // empty: the default

// True when some non-folder entry of `folder` has the name `name` up to its first '.'.
bool folderHoldsName(std::string const& folder, std::string const& name) {
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened counts as not holding the name.
    if (!dir) return false;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        std::string const file = entry->d_name;
        if (file == "." || file == "..") continue;
        struct stat st {};
        // The two parts are joined without a separator, so `folder` must end with '/'.
        if (::stat((folder + file).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // "hall.yaml.yqmap" and "hall.pgm" both count as "hall", so one leftover file of a map is
        // enough to occupy its name.
        if (file.substr(0, file.find('.')) == name) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Returns false so that a caller can print the reason and leave in one statement.
bool refuse(char const* message, std::string const& path) {
    std::cout << message << path << std::endl;
    return false;
}

// A binary grey map of `width` x `height` with every pixel `value`.
std::string blankPgm(int width, int height, unsigned char value) {
    std::string const header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    // Both sides are widened before they are multiplied. For 500 x 500 the header takes 15 bytes
    // and the pixels 250000.
    return header + std::string(static_cast<size_t>(width) * static_cast<size_t>(height), static_cast<char>(value));
}

void setBoundingBox(algo::MapperMap& map) {
    algo::Range2D box;
    // The box starts at the first point, not at zero, so a map far from the origin does not get a
    // box stretched to it. Without points the default box is stored.
    if (!map.points.empty()) {
        box.xmin = box.xmax = map.points.front().x;
        box.ymin = box.ymax = map.points.front().y;
        for (auto const& p : map.points) {
            box.xmin = std::min(box.xmin, p.x);
            box.xmax = std::max(box.xmax, p.x);
            box.ymin = std::min(box.ymin, p.y);
            box.ymax = std::max(box.ymax, p.y);
        }
    }
    map.range = box;
}

// True means refused, the opposite of the loaders below. It works on the raw text, so it has to
// run before the parser.
bool refuseDeepFeatureFile(std::string const& file, std::string const& text) {
    // Writing such a value back (and reading it with recursion) would overflow the stack.
    if (!common::jsonNestsDeeperThan(text)) return false;
    std::string const line = file + " refused: nested deeper than " + std::to_string(common::kMaxJsonDepth) + " levels";
    std::cout << line << std::endl;
    // Also into the robot's log: standard output of a robot is read by nobody.
    mapfiles::logToRobot(common::warn, line);
    return true;
}

// Common first steps of the feature readers: the parsed object, or false with the message printed.
bool loadFeatureJson(std::string const& path, json& j) {
    std::string const file = path + ".feature.json";
    if (!algo::existFile(file)) {
        std::cout << "Can not find .feature.json" << std::endl;
        return false;
    }
    std::string text;
    if (!mapfiles::readWholeFile(file, text)) {
        std::cout << ".feature.json open failed" << std::endl;
        return false;
    }
    if (refuseDeepFeatureFile(file, text)) return false;
    j = common::parseJson(text, false);
    // A text that does not parse arrives as a discarded value. The root may still be something
    // other than an object, which is why the readers test is_object themselves.
    if (j.is_discarded()) {
        std::cout << "j.is_discarded()" << std::endl;
        return false;
    }
    return true;
}

// Reads the feature file for a writer: a missing file gives {}; false when it does not parse.
bool loadForWrite(std::string const& file, json& j) {
    std::string text;
    if (!mapfiles::readWholeFile(file, text)) {
        j = json::object();
        return true;
    }
    if (refuseDeepFeatureFile(file, text)) return false;
    j = common::parseJson(text, false);
    // The writers set a member by name, which needs an object. Returning false makes them stop
    // before writing, so a damaged file is kept as it is.
    if (j.is_discarded() || !j.is_object()) {
        std::cout << "j.is_discarded()" << std::endl;
        return false;
    }
    return true;
}

// Cuts at the first ".map": "dir/hall.map" gives "dir/hall", and a path without it is returned
// whole.
std::string cutBeforeMap(std::string const& path) {
    size_t const at = path.find(".map");
    return at == std::string::npos ? path : path.substr(0, at);
}

std::vector<std::string> splitBlanks(std::string const& line) {
    std::vector<std::string> parts;
    std::istringstream in(line);
    std::string part;
    while (in >> part) parts.push_back(part);
    return parts;
}

double numberOrZero(std::string const& text) {
    try {
        size_t used = 0;
        double const v = std::stod(text, &used);
        // The whole text must be a number: "1.5" gives 1.5 but "1.5m" gives 0. Text without a
        // number makes stod throw and also gives 0.
        return used == text.size() ? v : 0.0;
    } catch (...) {
        return 0.0;
    }
}

}  // namespace

std::string MapManager::appDataFolder() {
    std::lock_guard<std::mutex> lock(g_app_data_mutex);
    // Returns a copy made under the lock, so a later change of the folder cannot affect the
    // caller's string.
    return g_app_data_folder.empty() ? std::string("../dariz/data/") : g_app_data_folder;
}

void MapManager::setAppDataFolderForTest(std::string const& folder) {
    std::lock_guard<std::mutex> lock(g_app_data_mutex);
    g_app_data_folder = folder;
}

bool MapManager::CreateEmptyMap(std::string const& map_file_path) {
    std::string const name = algo::extractFilename(map_file_path);
    if (name.empty()) return refuse("解析的地图名为空,无法创建空白地图. map_file_path: ", map_file_path);
    std::string folder = algo::extractPath(map_file_path);
    if (folder.empty()) return refuse("解析的路径为空,无法创建空白地图. map_file_path: ", map_file_path);
    // folderHoldsName and the file names below append directly to the folder, so the slash is
    // needed.
    folder += "/";
    try {
        if (!algo::existDir(folder)) algo::createDir(folder);
        // Both folders are searched before a file is written, so a name taken in either place
        // leaves the existing map's files alone.
        if (folderHoldsName(folder, name))
            return refuse("主机已经存在同名地图，无法创建空白地图. map_file_path: ", map_file_path);
        // Fetched once, so the check and the copies below use the same folder even if the setting
        // changes meanwhile.
        std::string const data = appDataFolder();
        if (!algo::existDir(data)) algo::createDir(data);
        if (folderHoldsName(data, name))
            return refuse("后台已经存在同名地图，无法创建空白地图. map_file_path: ", map_file_path);

        // Description of a blank map whose origin is at (0, 0); the origin line has the form that
        // readYamlOrigin accepts.
        std::ostringstream yaml;
        yaml << "%YAML:1.0 \n"
             << "image: " << name << ".pgm\n"
             << "resolution: " << 0.05 << "\n"
             << "origin: [" << 0 << ", " << 0 << ", " << 0 << "]\n"
             << "negate: 0\n"
             << "occupied_thresh : 0.65\n"
             << "free_thresh : 0.196\n";
        std::string error;
        // The second step copies the file just written, under its lock. `error` is filled by the
        // copy alone and stays empty when the first write fails.
        if (!mapfiles::writeFileAtomic(folder + name + ".yaml", yaml.str()) ||
            !mapfiles::copyFileAtomic(folder + name + ".yaml", data + name + ".yaml", true, &error)) {
            std::cout << "blank map description not written: " << error << " map_file_path: " << map_file_path
                      << std::endl;
            return false;
        }
        // A new map has no topology yet, so its side file is created empty.
        if (!mapfiles::writeFileAtomic(folder + name + ".yaml.yqmap", std::string()) ||
            !mapfiles::copyFileAtomic(folder + name + ".yaml.yqmap", data + name + ".yaml.yqmap", true, &error)) {
            std::cout << "blank topology file not written: " << error << " map_file_path: " << map_file_path
                      << std::endl;
            return false;
        }
        // 500 pixels at 0.05 per pixel give 25 x 25 map units. With negate 0, the ROS map
        // convention reads 255 as occupancy (255 - 255) / 255 = 0, below the free threshold of
        // 0.196.
        std::string const image = blankPgm(500, 500, 255);
        if (!mapfiles::writeFileAtomic(folder + name + ".pgm", image) ||
            !mapfiles::writeFileAtomic(data + name + ".pgm", image)) {
            std::cout << "blank map image not written. map_file_path: " << map_file_path << std::endl;
            return false;
        }
    } catch (std::exception const& e) {
        std::cout << "blank map not created: " << e.what() << " map_file_path: " << map_file_path << std::endl;
        return false;
    }
    return true;
}

// Scans the text line by line instead of parsing YAML. The first line whose key is "origin"
// decides, and `origin` is changed only on success.
bool MapManager::readYamlOrigin(std::string const& yaml_path, algo::point<double>& origin) {
    std::ifstream in(yaml_path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        size_t const colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Blanks before the colon are dropped, so "origin :" matches; an indented key does not.
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        if (key != "origin") continue;
        std::string value = line.substr(colon + 1);
        // Brackets and commas become blanks so that the stream can read plain numbers: "[1.5, -2,
        // 0]" gives x = 1.5 and y = -2. The third value is not read.
        for (char& c : value) {
            if (c == '[' || c == ']' || c == ',') c = ' ';
        }
        std::istringstream numbers(value);
        double x = 0.0, y = 0.0;
        if (!(numbers >> x >> y)) return false;
        origin = algo::point<double>(x, y);
        return true;
    }
    return false;
}

namespace {

// False, with a line naming the map, when the grid over the map's points would exceed the cell limit
// (one stray far point is enough to ask for gigabytes).
bool gridFits(algo::PointList const& points, std::string const& path) {
    // The count is kept as a double, so a huge span still compares correctly. Points 1000 apart on
    // both axes need about 20000 x 20000 = 4e8 cells at 0.05.
    double const cells = algo::gridCellsOver(points, kGridResolution);
    if (cells <= static_cast<double>(algo::maxGridCells())) return true;
    std::cout << "Map " << path << " refused: its points span a grid of " << cells << " cells, more than the limit of "
              << algo::maxGridCells() << " (a stray far point?)" << std::endl;
    return false;
}

}  // namespace

// Loads a map without ".map" in its path: topology from readYqTopoMap, then points and the prob
// and trust grids from readYqMap. On false some outputs may already be filled, so callers must not
// use them.
bool MapManager::ReadYqMap(std::string const& path, algo::MapperMap& map, algo::GridMapFeasible& feasible,
                           algo::GridMapProb& prob, algo::GridMapTrust& trust) {
    if (!algo::existFile(path + ".yaml")) {
        std::cout << "Can not find yaml" << std::endl;
        return false;
    }
    if (!algo::existFile(path + ".pgm")) {
        std::cout << "Can not find pgm" << std::endl;
        return false;
    }
    if (!yqind_libs::readYqTopoMap(path, map)) return false;
    algo::PointList points;
    if (!yqind_libs::readYqMap(path, points, prob, trust)) return false;
    // The points have to be in the map before the bounding box, the limit check and the feasible
    // grid, which are derived from them.
    map.points = points;
    setBoundingBox(map);
    // Has to come before conver2FeasibleMap, which builds the grid over these points.
    if (!gridFits(map.points, path)) return false;
    feasible = algo::conver2FeasibleMap(map.points);
    return feasible.width >= 1 && feasible.height > 0;
}

// Paths holding ".map" take their trust grid from an image, their points from MapReadMapper, and a
// prob grid computed from those points; other paths go to ReadYqMap. When a late step fails, trust
// is already filled although the result is false.
bool MapManager::ReadMap(std::string const& path, algo::MapperMap& map, algo::GridMapFeasible& feasible,
                         algo::GridMapProb& prob, algo::GridMapTrust& trust) {
    if (path.find(".map") == std::string::npos) return ReadYqMap(path, map, feasible, prob, trust);

    algo::point<double> origin;
    if (!algo::existFile(path + ".yaml")) {
        std::cout << "Cannot find yaml" << std::endl;
        return false;
    }
    if (!readYamlOrigin(path + ".yaml", origin)) {
        std::cout << "Cannot read origin of " << path << ".yaml" << std::endl;
        return false;
    }
    std::string const trust_path = path + "_trust.pgm";
    if (!algo::existFile(trust_path)) {
        std::cout << "Cannot open trust map file" << std::endl;
        return false;
    }
    // The grid's memory from the trust image's header, before it is decoded.
    algo::ImageHeader header;
    std::string error;
    std::uint64_t cells = 0;
    // If the header cannot be read, `cells` stays 0 and the decoder's result below decides about
    // the image.
    if (algo::readImageHeader(trust_path, header, error)) {
        cells = static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
        if (!algo::mapMemoryFits(cells, 0, trust_path)) return false;
    }
    std::vector<std::vector<uint8_t>> rows = algo::readImageToVectorCompact(trust_path);
    // The first row gives the width and its first pixel is looked at next, so both dimensions must
    // be non-empty.
    if (rows.empty() || rows.front().empty()) {
        std::cout << "Cannot read trust map file " << trust_path << std::endl;
        return false;
    }
    if (rows[0][0] == 255) {
        std::cout << " Trustmap[0][0] is " << 255 << ". Divide it with " << 100 << " may cause error." << std::endl;
    }
    trust.origin = origin;
    trust.height = static_cast<int>(rows.size());
    trust.width = static_cast<int>(rows.front().size());
    trust.resolution = kGridResolution;
    for (auto& row : rows) {
        // Caps a pixel at 200 and keeps smaller ones: 150 stays 150, 255 becomes 2.0 and then 200.
        // Rounding is needed because 29 / 100.0 * 100.0 comes out just below 29, which a plain
        // cast would turn into 28.
        for (auto& b : row) b = static_cast<uint8_t>(std::lround(std::min(b / 100.0, 2.0) * 100.0));
    }
    // Moves the rows out, so the height and width had to be taken from them before.
    trust.cells = std::move(rows);

    algo::MapReadMapper reader;
    if (!reader.readIn(path)) return false;
    // Second memory check, now that the numbers of points and lines are known; the first could
    // count just the image's cells.
    if (!algo::mapMemoryFits(cells, reader.map.points.size() + reader.map.lines.size(), path)) return false;
    map = reader.map;
    if (!gridFits(map.points, path)) return false;

    // prob takes the origin, resolution and size of trust, so the same row and column mean the
    // same place in both grids.
    prob.origin = origin;
    prob.resolution = kGridResolution;
    prob.resize(trust.height, trust.width, 0.0);
    prob.computeProbMap(map.points);
    feasible = algo::conver2FeasibleMap(map.points);
    return feasible.width > 0 && feasible.height > 0;
}

// Puts the map and its three grids first, in this fixed order, then the feature parts whose
// readers succeed. The later positions therefore vary: without a feature file the bundle has four
// entries, and a part must be recognised by its type, not its index.
bool MapManager::ReadMap(std::string const& path, std::vector<VosVariant>& bundle) {
    try {
        algo::MapperMap map;
        algo::GridMapFeasible feasible;
        algo::GridMapProb prob;
        algo::GridMapTrust trust;
        if (!ReadMap(path, map, feasible, prob, trust)) return false;
        // Cleared after the map has loaded, so a map that cannot be read leaves the caller's
        // bundle as it was.
        bundle.clear();
        bundle.reserve(5);
        bundle.emplace_back(map);
        bundle.emplace_back(feasible);
        bundle.emplace_back(prob);
        bundle.emplace_back(trust);
        Plates plates;
        // The plate, region and tag readers return true for a feature file that lacks their
        // member, so an empty list is appended then; the ratio is appended only when it is
        // present.
        if (ReadReflector(path, plates)) bundle.emplace_back(plates);
        LocRegions regions;
        if (ReadLocRegion(path, regions)) bundle.emplace_back(regions);
        QrPoses poses;
        if (ReadQrInfo(path, poses)) bundle.emplace_back(poses);
        std::pair<double, double> ratio;
        if (ReadLocTransRatio(path, ratio)) bundle.emplace_back(ratio);
        return true;
    } catch (...) {
        std::cout << "地图加载异常:" << path << std::endl;
        return false;
    }
}

// Accepts two forms of a plate: an object with "origin" and "points", or a bare list of points,
// for which the origin keeps its default.
bool MapManager::ReadReflector(std::string const& path, Plates& plates) {
    json j;
    if (!loadFeatureJson(path, j)) return false;
    // A missing member is no error and leaves `plates` untouched, whereas a present one replaces
    // the content; null gives an empty list.
    if (!j.is_object() || !j.contains("ReflectorPlate")) return true;
    plates.clear();
    for (auto const& plate : j["ReflectorPlate"]) {
        if (plate.is_object() && plate.contains("origin") && plate.contains("points")) {
            json const& origin = plate["origin"];
            // A plate with an incomplete origin is skipped whole, while an incomplete point below
            // costs just that point.
            if (!(origin.is_object() && origin.contains("x") && origin.contains("y") && origin.contains("theta"))) {
                std::cout << "Can not find key" << std::endl;
                continue;
            }
            Plate item;
            // The file stores theta in degrees: 90 becomes about 1.5708.
            item.first = algo::orientedpoint<double, double>(origin["x"].get<double>(), origin["y"].get<double>(),
                                                             origin["theta"].get<double>() * kDegToRad);
            std::cout << "origin pose: " << item.first.x << " " << item.first.y << " " << item.first.theta
                      << std::endl;
            for (auto const& p : plate["points"]) {
                if (p.is_object() && p.contains("x") && p.contains("y")) {
                    item.second.emplace_back(p["x"].get<double>(), p["y"].get<double>());
                    std::cout << "point: " << item.second.back().x << " " << item.second.back().y << std::endl;
                } else {
                    std::cout << "Can not find key" << std::endl;
                }
            }
            // A plate left without a usable point is dropped.
            if (!item.second.empty()) plates.push_back(std::move(item));
            continue;
        }
        Plate item;
        for (auto const& p : plate) {
            if (p.is_object() && p.contains("x") && p.contains("y")) {
                item.second.emplace_back(p["x"].get<double>(), p["y"].get<double>());
            } else {
                std::cout << "Can not find key" << std::endl;
            }
        }
        if (!item.second.empty()) plates.push_back(std::move(item));
    }
    return true;
}

// Adds to what `regions` already holds; a caller who wants just this file's regions must pass an
// empty one.
bool MapManager::ReadLocRegion(std::string const& path, LocRegions& regions) {
    json j;
    if (!loadFeatureJson(path, j)) return false;
    if (!j.is_object() || !j.contains("LocRegion")) return true;
    json const& all = j["LocRegion"];
    if (all.is_null()) return true;
    for (auto const& item : all.items()) {
        std::string const type = item.key();
        // Creates the type's entry before its rectangles are checked, so a type without a valid
        // rectangle still appears, with an empty list.
        auto& list = regions[type];
        for (auto const& r : item.value()) {
            if (!(r.is_object() && r.contains("xmin") && r.contains("ymin") && r.contains("xmax") && r.contains("ymax")))
                continue;
            algo::Range2D range;
            range.xmin = r["xmin"].get<double>();
            range.xmax = r["xmax"].get<double>();
            range.ymin = r["ymin"].get<double>();
            range.ymax = r["ymax"].get<double>();
            list.push_back(range);
            std::cout << "loc region type: " << type << ", " << range.xmin << " " << range.xmax << " " << range.ymin
                      << " " << range.ymax << std::endl;
        }
    }
    return true;
}

bool MapManager::ReadLocTransRatio(std::string const& path, std::pair<double, double>& ratio) {
    // Set first, so the caller has a neutral ratio of 1 even when the result is false.
    ratio = {1.0, 1.0};
    json j;
    if (!loadFeatureJson(path, j)) return false;
    // Unlike the other feature readers, a missing member gives false here, which tells the default
    // apart from a stored ratio.
    if (!j.is_object() || !j.contains("LocTransRatio")) return false;
    json const& r = j["LocTransRatio"];
    if (!r.is_object() || !r.contains("x") || !r.contains("y")) return false;
    ratio = {r["x"].get<double>(), r["y"].get<double>()};
    std::cout << "loc trans ratio: " << ratio.first << ", " << ratio.second << std::endl;
    return true;
}

bool MapManager::ReadQrInfo(std::string const& path, QrPoses& poses) {
    json j;
    if (!loadFeatureJson(path, j)) return false;
    if (!j.is_object() || !j.contains("QrInfo")) return true;
    json const& all = j["QrInfo"];
    if (all.is_null()) return true;
    for (auto const& item : all.items()) {
        json const& v = item.value();
        // A tag is stored as exactly [x, y, theta in degrees]; entries of another shape are
        // skipped without a message.
        if (!v.is_array() || v.size() != 3) continue;
        // Overwrites a pose the caller already holds under this key; other entries stay, as the
        // table is not cleared.
        poses[item.key()] =
            algo::orientedpoint<double, double>(v[0].get<double>(), v[1].get<double>(), v[2].get<double>() * kDegToRad);
    }
    return true;
}

bool MapManager::WriteReflector(std::string const& path, Plates const& plates) {
    // An empty path would name a file ".feature.json" in the working folder that belongs to no
    // map.
    if (path.empty()) {
        std::cout << "WriteReflector: empty map path refused" << std::endl;
        return false;
    }
    std::string const file = path + ".feature.json";
    // Held from before the load until after the write. Released in between, another writer's
    // member could be overwritten with the older content read here.
    std::lock_guard<std::mutex> lock(featureFileMutex(file));
    QString const folder = QFileInfo(QString::fromStdString(file)).absolutePath();
    // The temporary file is created in the target's folder, so that folder must exist; mkpath also
    // succeeds when it already does.
    if (!QDir().mkpath(folder)) {
        std::cout << "WriteReflector: cannot create " << folder.toStdString() << std::endl;
        return false;
    }
    json j;
    if (!loadForWrite(file, j)) return false;
    bool older = false;
    if (j.contains("ReflectorPlate") && j["ReflectorPlate"].is_array() && !j["ReflectorPlate"].empty()) {
        json const& first = j["ReflectorPlate"][0];
        // The first stored plate decides the form for the whole list. Without stored plates the
        // form with origins is used.
        older = first.is_array() || (first.is_object() && !first.contains("origin"));
    }
    json list = json::array();
    for (auto const& plate : plates) {
        json points = json::array();
        for (auto const& p : plate.second) points.push_back({{"x", p.x}, {"y", p.y}});
        if (older) {
            // The older form has no place for an origin, so the plate's origin is not stored.
            list.push_back(points);
        } else {
            json origin = {{"x", plate.first.x}, {"y", plate.first.y}, {"theta", plate.first.theta * kRadToDeg}};
            list.push_back({{"origin", origin}, {"points", points}});
        }
    }
    // No plates are stored as null instead of removing the key; ReadReflector then clears the
    // caller's list. The other members of the document are written back as loaded.
    j["ReflectorPlate"] = plates.empty() ? json(nullptr) : list;
    return mapfiles::writeFileAtomic(file, common::dumpJson(j));
}

// Replaces the whole tag table: tags in the file that are not in `poses` are gone afterwards.
// Unlike WriteReflector it does not create the folder, so the write fails when that is missing.
bool MapManager::WriteQrInfo(std::string const& path, QrPoses const& poses) {
    if (path.empty()) {
        std::cout << "WriteQrInfo: empty map path refused" << std::endl;
        return false;
    }
    std::string const file = path + ".feature.json";
    std::lock_guard<std::mutex> lock(featureFileMutex(file));
    json j;
    if (!loadForWrite(file, j)) return false;
    json table = json::object();
    for (auto const& item : poses) {
        // The order and the degrees match what ReadQrInfo expects.
        table[item.first] = json::array({item.second.x, item.second.y, item.second.theta * kRadToDeg});
    }
    // An empty table becomes null, which ReadQrInfo takes as no tags.
    j["QrInfo"] = poses.empty() ? json(nullptr) : table;
    return mapfiles::writeFileAtomic(file, common::dumpJson(j));
}

bool MapManager::ReadQRInfos(std::string const& path, std::map<std::string, algo::orientedpoint<double, double>>& tags) {
    tags.clear();
    std::string const file = cutBeforeMap(path) + ".qrinfo";
    if (!algo::existDir(file)) {
        std::cout << file << " not exists." << std::endl;
        return false;
    }
    std::ifstream in(file);
    if (!in) {
        std::cout << file << " open file failed." << std::endl;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> const parts = splitBlanks(line);
        if (parts.size() < 4) continue;  // an empty or short line carries no tag
        // Columns are the tag, x, y and theta, with theta taken as written and further columns
        // ignored. emplace keeps the first line of a repeated tag, and an unreadable number
        // becomes 0.
        tags.emplace(parts[0], algo::orientedpoint<double, double>(numberOrZero(parts[1]), numberOrZero(parts[2]),
                                                                   numberOrZero(parts[3])));
    }
    return true;
}

// Appends to `reflectors` without clearing it. Lines must have exactly four columns; others are
// skipped.
bool MapManager::ReadSimReflectors(std::string const& path, std::vector<SimReflector>& reflectors) {
    std::string const file = cutBeforeMap(path) + ".sreflector";
    std::cout << "reflector file:" << file << std::endl;
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> const parts = splitBlanks(line);
        if (parts.size() != 4) continue;
        reflectors.push_back(SimReflector{numberOrZero(parts[0]), numberOrZero(parts[1]), numberOrZero(parts[2]),
                                          numberOrZero(parts[3])});
    }
    return true;
}

bool MapManager::ReadVisualMap(std::string const& path, std::unordered_map<std::string, algo::Pose3D>& poses) {
    std::string const file = path + ".visual";
    std::printf("begin read visual map, path:%s\n", file.c_str());
    if (!QFileInfo::exists(QString::fromStdString(file))) {
        std::printf("visual map not exist, file path:%s\n", file.c_str());
        return false;
    }
    QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Data"));
    for (QString const& key : settings.childKeys()) {
        QVariant const raw = settings.value(key);
        // QSettings splits an unquoted value at its commas into a list, so the pieces are joined
        // again before the text is examined.
        QString text = raw.type() == QVariant::StringList ? raw.toStringList().join(QLatin1Char(',')) : raw.toString();
        if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
            text = text.mid(1, text.size() - 2);
        // WriteVisualMap leaves a blank after the last number; skipping empty parts keeps the
        // count at seven.
        QStringList const parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        algo::Pose3D pose;
        bool ok = parts.size() == 7;
        for (int i = 0; ok && i < 7; ++i) pose.values[static_cast<size_t>(i)] = parts[i].toDouble(&ok);
        if (!ok) {
            std::printf("illegal format!key:%s\n", key.toStdString().c_str());
            continue;
        }
        // A key that the caller's table already holds keeps its old pose.
        poses.emplace(key.toStdString(), pose);
    }
    settings.endGroup();
    std::printf("end read visual map\n");
    if (poses.empty()) {
        std::printf("map empty, read filed\n");
        return false;
    }
    return true;
}

// QSettings formats the data into a side file, whose bytes then go through writeFileAtomic, so the
// real file is not touched while QSettings is writing.
bool MapManager::WriteVisualMap(std::string const& path, std::unordered_map<std::string, algo::Pose3D> const& poses) {
    std::string const file = path + ".visual";
    // A leftover of this name is removed first, because QSettings would load it and keep its old
    // keys beside the new ones.
    std::string const temp = file + ".writing";
    ::unlink(temp.c_str());
    {
        QSettings settings(QString::fromStdString(temp), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Data"));
        for (auto const& entry : poses) {
            std::ostringstream text;
            // Writes the numbers with a blank after each one, in the stream's default six
            // significant digits: 1234.5678 becomes 1234.57.
            for (double v : entry.second.values) text << v << " ";
            settings.setValue(QString::fromStdString(entry.first), QString::fromStdString(text.str()));
        }
        settings.endGroup();
        // Forces the write now, so that status can report a failure before the side file is read
        // back.
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            std::printf("can not create file:%s\n", file.c_str());
            ::unlink(temp.c_str());
            return false;
        }
    }
    std::string content;
    // Without poses QSettings may leave no file behind. The empty file written then makes
    // ReadVisualMap return false for an empty table.
    if (!mapfiles::readWholeFile(temp, content)) content.clear();  // nothing to write: an empty file
    bool const ok = mapfiles::writeFileAtomic(file, content);
    ::unlink(temp.c_str());
    if (!ok) std::printf("can not create file:%s\n", file.c_str());
    return ok;
}
