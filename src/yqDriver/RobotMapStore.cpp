// RobotMapStore: listing, existence, erase and the recorded-data clean-up of the robot's map store.
#include "yqDriver/RobotMapStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "yqCommon/JsonText.h"
#include "yqCommon/json_depth.h"
#include "yqMap/AtomicFile.h"
#include "yqMap/SafeArchive.h"

namespace driver {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kRecordedDataAgeSeconds = 7 * 24 * 3600;

// With an error_code the query reports failure as false instead of throwing, so a path that cannot
// be examined counts as no file.
bool isRegularFile(fs::path const& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows links
}

bool isFolder(fs::path const& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);  // follows links
}

// compare() clips at the end of text, so a text shorter than the prefix just compares unequal.
bool startsWith(std::string const& text, std::string const& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool mapNameOk(std::string const& name) {
    return mapfiles::isPlainName(name);
}

// Drops the entries whose "map_name" equals name. True means the file was written, even if no
// entry matched; a file that cannot be read or parsed gives false and stays as it is. The
// exception from key() passes through to the caller, and eraseMap() catches it.
bool RemoveMapFromQRMap(std::string const& path, std::string const& name) {
    std::string text;
    if (!mapfiles::readWholeFile(path, text)) return false;
    // Writing a value back recurses once per level: a file nested deeper than any tag map is left alone.
    if (common::jsonNestsDeeperThan(text)) return false;
    nlohmann::json doc = common::parseJson(text, false);
    if (doc.is_discarded()) return false;
    std::vector<std::string> keys;
    // key() on an array or single value throws, as it should: such a file is not ours to rewrite.
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        std::string const key = it.key();
        auto const& value = it.value();
        if (!value.is_object()) continue;
        auto const found = value.find("map_name");
        if (found != value.end() && found->is_string() && found->get<std::string>() == name) keys.push_back(key);
    }
    // The keys are collected first because erasing inside the loop would invalidate its iterator.
    for (auto const& key : keys) doc.erase(key);
    std::string out;
    try {
        out = common::dumpJson(doc, 2);
    } catch (nlohmann::json::exception const&) {
        return false;  // a text that is not valid UTF-8: leave the file as it is
    }
    return mapfiles::writeFileAtomic(path, out);
}

// File names are appended to mapFolder directly, so it has to end with a '/'. An empty one makes
// listMaps(), searchMap() and eraseMap() return false.
RobotMapStore::RobotMapStore(std::string mapFolder, std::string dataLogFolder, LogSink log)
    : map_folder_(std::move(mapFolder)), data_log_folder_(std::move(dataLogFolder)), log_(std::move(log)) {}

void RobotMapStore::Log(common::LogLevel level, std::string const& text) const {
    if (log_) log_(level, text);
}

// Lists maps that have both an archive "<name>.zip" and a folder "vismap/<name>"; "hall.zip"
// without "vismap/hall" is only logged. The names come in directory order, which is unspecified.
bool RobotMapStore::listMaps(std::vector<std::string>& names) const {
    names.clear();
    if (map_folder_.empty() || !isFolder(map_folder_)) {
        Log(common::error, "地图目录不存在: " + map_folder_);
        return false;
    }
    std::string const vismap = map_folder_ + "vismap/";
    Log(common::info, "开始遍历地图目录: " + map_folder_);
    std::error_code ec;
    fs::directory_iterator it(map_folder_, ec);
    if (ec) {
        Log(common::error, "文件系统错误: " + ec.message());
        return false;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!isRegularFile(it->path())) continue;
        std::string const file = it->path().filename().string();
        Log(common::debug, "检查文件: " + file);
        // The length test keeps a file called just ".zip" from giving an empty map name. The
        // comparison is case-sensitive, so "hall.ZIP" is skipped.
        if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".zip") != 0) {
            Log(common::debug, "跳过非ZIP文件: " + file);
            continue;
        }
        std::string const name = file.substr(0, file.size() - 4);
        Log(common::info, "发现ZIP文件: " + file + " -> 地图名: " + name);
        bool const listed = isFolder(vismap + name);
        Log(common::info, "地图 " + name + " 检查结果:");
        Log(common::info, "  - ZIP路径: " + map_folder_ + file);
        Log(common::info, "  - VISMAP文件夹: " + vismap + name + " 存在: " + (listed ? "是" : "否"));
        if (listed) {
            names.push_back(name);
            Log(common::info, "地图 " + name + " 通过验证，已添加到有效列表");
        } else {
            Log(common::warn, "地图 " + name + " 未通过验证 - zip:1 vismap:0");
        }
    }
    // An error while advancing ends the loop and is reported here. The result is then false,
    // though names may already hold the maps found so far.
    if (ec) {
        Log(common::error, "文件系统错误: " + ec.message());
        return false;
    }
    Log(common::info, "遍历完成，共找到 " + std::to_string(names.size()) + " 个有效地图");
    for (auto const& n : names) Log(common::info, "有效地图: " + n);
    return true;
}

// The text is built completely, one name per line, before it is written in one step. An empty list
// still writes the file, with no content.
bool RobotMapStore::writeMapList(std::vector<std::string> const& names) const {
    std::string const path = mapListFile();
    Log(common::info, "准备写入地图列表文件: " + path);
    std::string content;
    for (auto const& n : names) {
        content += n + "\n";
        Log(common::debug, "写入地图名: " + n);
    }
    if (!mapfiles::writeFileAtomic(path, content)) {
        Log(common::error, "无法打开地图列表文件进行写入: " + path);
        return false;
    }
    Log(common::info, "成功写入 " + std::to_string(names.size()) + " 个有效地图到文件: " + path);
    return true;
}

bool RobotMapStore::searchMap(std::string const& name) const {
    // The name becomes part of a path: only a plain map name may.
    if (!mapNameOk(name) || map_folder_.empty()) {
        Log(common::info, "Search Map: not a plain map name: " + name);
        return false;
    }
    // This test differs from that of listMaps(), which looks at the archive and the folder: here
    // "hall" needs "hall.yaml.yqmap" and "vismap/hall/detail_conf.json". A listed map can
    // therefore be missing here, and the other way round.
    bool const a = isRegularFile(map_folder_ + name + ".yaml.yqmap");
    bool const b = isRegularFile(map_folder_ + "vismap/" + name + "/detail_conf.json");
    Log(common::info, "Search Map: Searching map exist? : " + name + ", yaml.yqmap_exists: " + (a ? "1" : "0") +
                          ", detail_conf_exists: " + (b ? "1" : "0"));
    return a && b;
}

// Works in two passes: first it gathers all files and the names of longer maps, then it decides
// which files belong to name. Deciding during the first pass would fail, since the file that
// reveals "a.b" may come after other files of "a.b". The name check comes first because the name
// ends up in a path given to remove_all.
bool RobotMapStore::eraseMap(std::string const& name) const {
    if (!mapNameOk(name) || map_folder_.empty()) return false;
    try {
        // Other maps whose names extend this one by a '.' ("a.b" for "a"): their files stay.
        std::set<std::string> longer;
        std::vector<std::pair<fs::path, std::string>> files;
        for (auto const& entry : fs::directory_iterator(map_folder_)) {
            if (!isRegularFile(entry.path())) continue;
            std::string const file = entry.path().filename().string();
            files.emplace_back(entry.path(), file);
            // Only the files that make a map (its topology file, description or archive) name one.
            for (char const* suffix : {".yaml.yqmap", ".yaml", ".zip"}) {
                std::string const s(suffix);
                if (file.size() > s.size() && file.compare(file.size() - s.size(), s.size(), s) == 0) {
                    // When erasing "a", the file "a.b.yaml.yqmap" yields "a.b", which is longer
                    // and starts with "a.", so it is kept as another map. "a.yaml.yqmap" yields
                    // "a" itself and is not.
                    std::string const other = file.substr(0, file.size() - s.size());
                    if (other.size() > name.size() && startsWith(other, name + ".")) longer.insert(other);
                }
            }
        }
        // A folder here also proves that a longer-named map exists, even without one of the three
        // file kinds above. The check is needed because iterating a missing folder would throw and
        // end the whole erase.
        if (isFolder(map_folder_ + "vismap/")) {
            for (auto const& entry : fs::directory_iterator(map_folder_ + "vismap/")) {
                std::string const other = entry.path().filename().string();
                if (other.size() > name.size() && startsWith(other, name + ".")) longer.insert(other);
            }
        }
        std::vector<fs::path> marked;
        for (auto const& f : files) {
            std::string const& file = f.second;
            std::string const stem = file.substr(0, file.find('.'));
            // Requiring the '.' keeps "hall2.yaml" when "hall" is erased. A file such as "a.b.zip"
            // passes this test for "a" and is taken out again by the loop below.
            bool mine = file == name || startsWith(file, name + ".");
            for (auto const& other : longer) {
                if (file == other || startsWith(file, other + ".")) mine = false;
            }
            if (mine) {
                marked.push_back(f.first);
            } else if (!startsWith(file, name)) {
                Log(common::info, "Erase Map: INFO: " + name + " " + file + " " + stem);
            }
        }
        // Without a matching file in the map folder nothing is deleted: the vismap folder and the
        // tag map stay too.
        if (marked.empty()) return false;
        // These overloads throw when a removal fails, which skips the remaining steps and ends in
        // the catch below with false.
        for (auto const& p : marked) fs::remove(p);
        fs::remove_all(map_folder_ + "vismap/" + name);
        RemoveMapFromQRMap(globalTagMapFile(), name);
        return true;
    } catch (std::exception const& e) {
        Log(common::info, std::string("Erase Map: exception: ") + e.what() + " , map_name" + name);
        return false;
    }
}

// Deletes folders of recorded runs from the data log folder, not map files, judging age by the
// folder name and not by file times. Returns how many were removed, or -1 after an exception, when
// some may already be gone.
int RobotMapStore::ClearMapFile(std::int64_t nowSeconds) const {
    try {
        std::vector<std::pair<std::string, std::string>> runs;
        for (auto const& entry : fs::directory_iterator(data_log_folder_)) {
            std::string const name = entry.path().filename().string();
            if (!isFolder(entry.path()) || name.size() <= 4) continue;
            // Collecting the folders first keeps the removals from disturbing the directory
            // iteration.
            runs.emplace_back(entry.path().string(), name);
        }
        std::sort(runs.begin(), runs.end());
        int removed = 0;
        for (auto const& run : runs) {
            // The stamp is a four-digit year and five two-digit fields, each after an underscore:
            // 4 + 5 * 3 = 19 characters. Whatever follows in the name is ignored.
            std::string const stamp = run.second.substr(0, 19);
            std::tm calendar{};
            // Makes mktime read the stamp as local standard time, whatever the season.
            calendar.tm_isdst = 0;
            char const* end = ::strptime(stamp.c_str(), "%Y_%m_%d_%H_%M_%S", &calendar);
            // A folder whose name does not begin with such a stamp is kept, however old it is.
            if (end == nullptr) continue;
            std::time_t const started = std::mktime(&calendar);
            if (started == static_cast<std::time_t>(-1)) continue;
            // Seven days are 604800 seconds; a run of exactly that age stays. A stamp in the
            // future gives a negative age and stays as well.
            if (nowSeconds - static_cast<std::int64_t>(started) > kRecordedDataAgeSeconds) {
                fs::remove_all(run.first);
                ++removed;
            }
        }
        return removed;
    } catch (std::exception const&) {
        Log(common::info, "ClearMapFile Error");
        return -1;
    }
}

}  // namespace driver
