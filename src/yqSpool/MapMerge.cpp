/*
 * Joins an incremental grid and its stars to an existing map under one planar rotation and shift.
 * mergeMap drives the work: it reads both grids, finds their joint extent, fills one image in
 * memory, has Backup copy the old map, and then writes image and description to the data folder
 * and to the map folder. It ends with mergeVisMap, which applies the same transform to the star
 * list. Image row 0 lies at the largest y while an origin names the lower left corner, so rows
 * count down as y grows. The methods share no changing state, only the folder paths and the two
 * sinks.
 */
#include "yqSpool/MapMerge.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "yqCommon/JsonText.h"
#include "yqMap/AtomicFile.h"
#include "yqMap/SafeArchive.h"

namespace Spool {

namespace {

// Metres per cell, applied to both grids: the resolution line of their descriptions is not read.
// MergedYaml writes the same figure as literal text, so the two must change together.
constexpr double kCell = 0.05;
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoPi = 6.283185307179586;
constexpr int kMergeException = 690;
constexpr double kDuplicateDistance = 2.0;

namespace fs = std::filesystem;

// Looks at the entry itself and does not follow a symbolic link, so a link whose target is gone
// still counts as present and its name is not taken for a new backup.
bool Exists(std::string const& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// An 8-bit grey image, or an empty one when the file is missing or cannot be decoded.
cv::Mat ReadGrey(std::string const& path) {
    std::string bytes;
    if (!mapfiles::readWholeFile(path, bytes) || bytes.empty()) return cv::Mat();
    try {
        // The Mat built here only borrows the memory of `bytes`, which lives until the decode is
        // done; the returned image has its own. The greyscale flag gives one 8-bit channel, which
        // the at<uint8_t> reads in mergeMap rely on.
        return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data()), cv::IMREAD_GRAYSCALE);
    } catch (cv::Exception const&) {
        return cv::Mat();
    }
}

// The image is encoded in memory first, so an encoder failure returns false before the target file
// is touched. The extension picks the format and includes its dot; the binary parameter belongs to
// PGM alone.
bool WriteImage(std::string const& path, char const* extension, cv::Mat const& image) {
    std::vector<uint8_t> buffer;
    try {
        std::vector<int> params;
        if (std::string(extension) == ".pgm") params = {cv::IMWRITE_PXM_BINARY, 1};
        if (!cv::imencode(extension, image, buffer, params)) return false;
    } catch (cv::Exception const&) {
        return false;
    }
    return mapfiles::writeFileAtomic(path, std::string(buffer.begin(), buffer.end()));
}

// Compares in double and narrows to float only when the bound moves. The narrowing may round the
// new bound slightly past the value, so a point that set a bound can later lie a hair outside it;
// mergeMap allows for that when it places cells.
float Lower(float bound, double value) {
    return value < static_cast<double>(bound) ? static_cast<float>(value) : bound;
}
float Raise(float bound, double value) {
    return value > static_cast<double>(bound) ? static_cast<float>(value) : bound;
}

bool ReadJson(std::string const& path, nlohmann::json* out, char const* open_failed, std::string const& parse_failed) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << open_failed << path << std::endl;
        return false;
    }
    try {
        common::readJson(in, *out);  // one value from the start; what follows it is ignored
    } catch (nlohmann::json::exception const& e) {
        std::cerr << parse_failed << e.what() << std::endl;
        return false;
    }
    return true;
}

// True when "crds" can be read as three numbers without a JSON type error. mergeVisMap demands
// this of each incremental star, but only skips the distance test for known stars that fail it.
bool IsCrds(nlohmann::json const& star) {
    if (!star.is_object()) return false;
    auto const it = star.find("crds");
    if (it == star.end() || !it->is_array() || it->size() != 3) return false;
    for (auto const& v : *it) {
        if (!v.is_number()) return false;
    }
    return true;
}

}  // namespace

// Both sinks are called without a test for emptiness, and an empty std::function throws when
// called, so each must hold a callable.
MapMerge::MapMerge(MapMergeFolders folders, ExceptionSink exception, LogSink log)
    : folders_(std::move(folders)), exception_(std::move(exception)), log_(std::move(log)) {}

// An angle already in range is returned without the wrapping arithmetic. Otherwise floor brings it
// into one turn from 0, and the upper half is moved down: theta 0 with main_normal -2.0 gives
// -3.571, floor yields -1, and the result is 2.712. The last two tests also catch a rounding step
// over either end.
double MapMerge::MergeAngle(double theta, double main_normal) {
    double phi = main_normal + (theta - kHalfPi);
    if (phi < -kPi || phi >= kPi) {
        phi -= kTwoPi * std::floor(phi / kTwoPi);
        if (phi >= kPi) phi -= kTwoPi;
        if (phi < -kPi) phi += kTwoPi;
    }
    return phi;
}

std::string MapMerge::MergedYaml(std::string const& name, float minx, float miny) {
    // Two floats of the largest magnitude print as at most 47 characters each, which with the
    // fixed text makes 111, so the line fits the buffer.
    char origin[128];
    std::snprintf(origin, sizeof(origin), "origin : [%f, %f, 0]\n", static_cast<double>(minx),
                  static_cast<double>(miny));
    // The image line carries the bare file name without a folder, so the same text serves in both
    // the data folder and the map folder.
    return "%YAML:1.0\nimage : " + name + ".pgm\nresolution : 0.05\n" + origin +
           "negate : 0\noccupied_thresh : 0.65\nfree_thresh : 0.196\n";
}

bool MapMerge::ReadOrigin(std::string const& yaml_text, float* ox, float* oy) {
    *ox = 0.f;
    *oy = 0.f;
    std::istringstream in(yaml_text);
    for (std::string line; std::getline(in, line);) {
        if (line.find("origin") == std::string::npos) continue;
        size_t const open = line.find('[');
        // Searching from the opening bracket keeps a "]" earlier in the line from being paired
        // with it.
        size_t const close = line.find(']', open == std::string::npos ? 0 : open);
        if (open == std::string::npos || close == std::string::npos) return false;
        std::string const inside = line.substr(open + 1, close - open - 1);
        size_t const comma = inside.find(',');
        std::string const first = inside.substr(0, comma);
        // Still holds the third number, as in "-5.0, 0"; strtod stops at the comma. Without any
        // comma this is empty and y becomes 0, and the method still returns true.
        std::string const second = comma == std::string::npos ? std::string() : inside.substr(comma + 1);
        *ox = static_cast<float>(std::strtod(first.c_str(), nullptr));
        *oy = static_cast<float>(std::strtod(second.c_str(), nullptr));
        return true;
    }
    return false;
}

bool MapMerge::IsPlainMapName(std::string const& name) {
    return mapfiles::isPlainName(name);
}

// Takes the first free number: with M_1 and M_2 present, k ends at 3 and the copy becomes M_3. The
// vision folder goes first because it creates the directory that the grid image and description
// are then copied into, under the backup's own name. False means the caller must not replace the
// map.
bool MapMerge::Backup(std::string const& name) {
    log_("Spool::首先备份原地图");
    int k = 1;
    while (Exists(folders_.vismap_folder + name + "_" + std::to_string(k))) ++k;
    if (k > 1) {
        for (int i = 1; i <= k; ++i) log_("Spool::id:" + std::to_string(i));
    }
    std::string const backup = name + "_" + std::to_string(k);
    std::string const backup_folder = folders_.vismap_folder + backup;
    std::error_code ec;
    if (Exists(folders_.vismap_folder + name)) {
        fs::copy(folders_.vismap_folder + name, backup_folder, fs::copy_options::recursive, ec);
        if (ec) {
            log_("Spool::备份视觉地图失败: " + ec.message());
            return false;
        }
    } else {
        fs::create_directories(backup_folder, ec);  // a laser-only map has no vision map
        if (ec) {
            log_("Spool::无法创建备份目录 " + backup_folder + ": " + ec.message());
            return false;
        }
    }
    std::string error;
    if (!mapfiles::copyFileAtomic(folders_.map_folder + name + ".pgm", backup_folder + "/" + backup + ".pgm", false,
                                  &error) ||
        !mapfiles::copyFileAtomic(folders_.map_folder + name + ".yaml", backup_folder + "/" + backup + ".yaml", false,
                                  &error)) {
        log_("Spool::备份原地图失败: " + error);
        return false;
    }
    log_("Spool::完成备份原地图名为:" + backup);
    return true;
}

bool MapMerge::mergeMap(std::string const& name, MergePose const& start, double main_normal) {
    // The name becomes part of several paths, so it is tested before any of them is built. This
    // refusal is only logged; the later ones also go to the exception sink.
    if (!IsPlainMapName(name)) {
        log_("Spool: map name refused for the merge (not a plain file name): " + name);
        return false;
    }
    double const phi = MergeAngle(start.theta, main_normal);
    double const c = std::cos(phi);
    double const s = std::sin(phi);
    std::cout << "-----------Loading Mapping---------" << std::endl;

    // Both grids are read before anything is written: a merge that cannot be made leaves map M as it is.
    std::string base_yaml;
    cv::Mat const base = ReadGrey(folders_.map_folder + name + ".pgm");
    if (!mapfiles::readWholeFile(folders_.map_folder + name + ".yaml", base_yaml) || base.empty()) {
        exception_(kMergeException, 1);
        std::cout << " can not open this file " << std::endl;
        log_("Spool: base map " + name + " cannot be read; merge refused, map unchanged");
        return false;
    }
    std::string plus_yaml;
    cv::Mat const plus = ReadGrey(folders_.data_folder + name + "_plus.pgm");
    if (!mapfiles::readWholeFile(folders_.data_folder + name + "_plus.yaml", plus_yaml) || plus.empty()) {
        exception_(kMergeException, 5);
        std::cout << " can not open this file " << std::endl;
        log_("Spool: incremental map " + name + "_plus cannot be read; merge refused, map unchanged");
        return false;
    }

    log_("Spool: Finish load old map: " + name);
    float ox = 0.f, oy = 0.f;
    // The result is not tested: a description without a usable origin counts as (0, 0) and the
    // merge goes on.
    ReadOrigin(base_yaml, &ox, &oy);
    float const base_minx = ox;
    float const base_miny = oy;
    float const base_maxx = static_cast<float>(static_cast<double>(ox) + base.cols * kCell);
    float const base_maxy = static_cast<float>(static_cast<double>(oy) + base.rows * kCell);
    {
        std::ostringstream line;
        line << "minx, miny, mixx, maxy: " << base_minx << " " << base_miny << " " << base_maxx << " " << base_maxy;
        log_(line.str());
    }
    std::cout << "-----------Loading New ---------" << std::endl;
    log_("Spool: Finish load new map: " + name + "_plus.pgm");
    float nox = 0.f, noy = 0.f;
    ReadOrigin(plus_yaml, &nox, &noy);

    // Maps the lower left corner of an incremental cell into the base frame. The last row has y =
    // noy, hence rows - i - 1. Both passes below use this one function, so the extent and the
    // placement rest on identical coordinates.
    auto corner = [&](int i, int j) {
        float const px = static_cast<float>(static_cast<double>(nox) + j * kCell);
        float const py = static_cast<float>(static_cast<double>(noy) + (plus.rows - i - 1) * kCell);
        return std::make_pair(c * px - s * py + start.x, s * px + c * py + start.y);
    };
    float minx = nox, miny = noy, maxx = base_maxx, maxy = base_maxy;
    for (int i = 0; i < plus.rows; ++i) {
        for (int j = 0; j < plus.cols; ++j) {
            auto const q = corner(i, j);
            minx = Lower(minx, q.first);
            miny = Lower(miny, q.second);
            maxx = Raise(maxx, q.first);
            maxy = Raise(maxy, q.second);
        }
    }
    // Adding the base bounds last guarantees that the base grid lies inside the extent, which
    // keeps row0 and col0 below from going negative.
    minx = Lower(minx, base_minx);
    miny = Lower(miny, base_miny);
    maxx = Raise(maxx, base_maxx);
    maxy = Raise(maxy, base_maxy);
    {
        std::ostringstream line;
        line << "after merge, minx, miny, mixx, maxy: " << minx << " " << miny << " " << maxx << " " << maxy;
        log_(line.str());
    }

    // The extra cell takes a point exactly on the far edge. A base grid of 400 columns from x =
    // -10 ends at 10, and if nothing extends it, w is 20 / 0.05 + 1 = 401.
    double const w = static_cast<double>(maxx - minx) / kCell + 1;
    double const h = static_cast<double>(maxy - miny) / kCell + 1;
    // Written as a negated condition so that NaN is refused as well. With both sides at least 1
    // and the product under 4e8, each side also fits an int.
    if (!(w >= 1 && h >= 1 && w * h < 4e8)) {
        log_("Spool: merged map size out of range; merge refused, map unchanged");
        exception_(kMergeException, 5);
        return false;
    }
    // 255 marks a cell as not yet filled; `place` depends on this starting value.
    cv::Mat merged(static_cast<int>(h), static_cast<int>(w), CV_8UC1, cv::Scalar(255));
    std::cout << "ori_map: " << base.type() << std::endl;
    auto place = [&merged](int row, int col, uint8_t value) {
        // A cell that rounding puts one past the edge is dropped, never written outside the image.
        if (row < 0 || col < 0 || row >= merged.rows || col >= merged.cols) return;
        uint8_t& target = merged.at<uint8_t>(row, col);
        // The first value other than 255 stays. The base grid is placed first, so an incremental
        // cell fills only what the base left at 255, and where several rotated cells meet in one
        // target the earliest counts.
        if (target == 255) target = value;
    };
    // The 1 matches the extra row in h. For 200 base rows and an unchanged extent, h is 201 and
    // row0 is 1, so the last base row lands on row 200, the bottom one, whose lower edge is miny.
    int const row0 = static_cast<int>(static_cast<double>(maxy - base_maxy) / kCell) + 1;
    int const col0 = static_cast<int>(static_cast<double>(base_minx - minx) / kCell);
    for (int i = 0; i < base.rows; ++i) {
        for (int j = 0; j < base.cols; ++j) place(row0 + i, col0 + j, base.at<uint8_t>(i, j));
    }
    {
        char line[128];
        std::snprintf(line, sizeof(line), "Spool:  T:[%.3f,%.3f,%.3f]", start.x, start.y, phi);
        log_(line);
    }
    for (int i = 0; i < plus.rows; ++i) {
        for (int j = 0; j < plus.cols; ++j) {
            auto const q = corner(i, j);
            double const col = (q.first - minx) / kCell;
            double const row = (maxy - q.second) / kCell;
            // Tested before the conversion to int, which cuts towards zero: a column of -0.3 would
            // otherwise turn into 0 and mark a cell at the edge.
            if (col < 0 || row < 0) continue;
            place(static_cast<int>(row), static_cast<int>(col), plus.at<uint8_t>(i, j));
        }
    }

    // Placed after the size check and the filling of the image, so a merge refused earlier leaves
    // no numbered backup behind, and before the first write to the map.
    if (!Backup(name)) {
        exception_(kMergeException, 1);
        log_("Spool: backup of " + name + " incomplete; merge refused, map unchanged");
        return false;
    }
    std::string const yaml = MergedYaml(name, minx, miny);
    log_("Spool: writing the new map to yqapp");
    bool ok = WriteImage(folders_.data_folder + name + ".pgm", ".pgm", merged) &&
              WriteImage(folders_.data_folder + name + ".png", ".png", merged) &&
              mapfiles::writeFileAtomic(folders_.data_folder + name + ".yaml", yaml);
    if (!ok) log_("Spool: cannot write the merged map into " + folders_.data_folder);
    log_("Spool: writing the new map");
    // Overwrites the outcome of the data folder, whose failure is only logged. The map folder
    // alone decides what the method returns.
    ok = WriteImage(folders_.map_folder + name + ".pgm", ".pgm", merged) &&
         WriteImage(folders_.map_folder + name + ".png", ".png", merged) &&
         mapfiles::writeFileAtomic(folders_.map_folder + name + ".yaml", yaml);
    if (!ok) {
        log_("Spool: cannot write the merged map into " + folders_.map_folder);
        return false;
    }
    log_("Spool: laser map merge finish");
    // The result is ignored on purpose of the return value's meaning: a map without star documents
    // still counts as merged once its grid is written.
    mergeVisMap(name, start, main_normal);
    return true;
}

bool MapMerge::mergeVisMap(std::string const& name, MergePose const& start, double main_normal) {
    // Tested again because this method is public and can be called without mergeMap.
    if (!IsPlainMapName(name)) return false;
    std::string const base_path = folders_.vismap_folder + name + "/detail_conf.json";
    std::string const plus_path = folders_.vismap_folder + name + "_plus/detail_conf.json";
    nlohmann::json base;
    nlohmann::json plus;
    if (!ReadJson(base_path, &base, "Failed to open main JSON file: ", "Error parsing main JSON file: ")) return false;
    if (!ReadJson(plus_path, &plus, "Failed to open file: ", "Error parsing JSON file " + plus_path + ": ")) {
        return false;
    }
    if (!base.is_object()) {
        std::cerr << "main JSON file is no object: " << base_path << std::endl;
        return false;
    }
    double const phi = MergeAngle(start.theta, main_normal);
    double const c = std::cos(phi);
    double const s = std::sin(phi);
    nlohmann::json stars = nlohmann::json::array();
    if (base.contains("stars")) {
        if (!base["stars"].is_array()) {
            std::cerr << "\"stars\" of " << base_path << " is no list" << std::endl;
            return false;
        }
        stars = base["stars"];
    }
    // Numbering continues from the length of the list, so each added star's idx equals its
    // position: after five known stars the first new one gets 5. Skipped duplicates use up no
    // number.
    int64_t next = static_cast<int64_t>(stars.size());
    if (plus.is_object() && plus.contains("stars") && plus["stars"].is_array()) {
        // All incremental stars are checked before the first is added, so one malformed entry
        // refuses the whole document and the base file stays as it was.
        for (auto const& star : plus["stars"]) {
            if (!IsCrds(star)) {
                std::cerr << "a star of " << plus_path << " has no crds of three numbers" << std::endl;
                return false;
            }
        }
        for (auto const& star : plus["stars"]) {
            float const x = star["crds"][0].get<float>();
            float const y = star["crds"][1].get<float>();
            float const qx = static_cast<float>(c * x - s * y + start.x);
            float const qy = static_cast<float>(s * x + c * y + start.y);
            bool duplicate = false;
            // `stars` grows as the loop runs, so incremental stars are also compared with those
            // just added: of two landing at (10, 5) and (11, 5), the second is dropped. A distance
            // of exactly 2 is kept.
            for (auto const& known : stars) {
                if (!IsCrds(known)) continue;
                double const dx = known["crds"][0].get<double>() - qx;
                double const dy = known["crds"][1].get<double>() - qy;
                if (std::hypot(dx, dy) < kDuplicateDistance) {
                    duplicate = true;
                    break;
                }
            }
            if (duplicate) continue;
            // Starting from a copy keeps the star's other fields. The third coordinate is taken
            // over unchanged, since the transform acts on x and y only.
            nlohmann::json added = star;
            added["crds"] = nlohmann::json::array({qx, qy, star["crds"][2]});
            added["idx"] = next++;
            stars.push_back(std::move(added));
        }
    }
    // Reached even when the incremental document has no star list; the base is then rewritten with
    // its own stars, or with an empty list if it had none, and the method returns true.
    base["stars"] = std::move(stars);
    if (!mapfiles::writeFileAtomic(base_path, common::dumpJson(base, 4))) {
        std::cerr << "Failed to open output file: " << base_path << std::endl;
        return false;
    }
    return true;
}

}  // namespace Spool
