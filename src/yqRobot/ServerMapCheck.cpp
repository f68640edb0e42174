/*
 * Compares the robot's current map with the one on the fleet server and, when they differ,
 * downloads the server's archive and queues a hot update. run() catches exceptions around
 * runChecked(), which does the steps in order. check_need_update() first compares digests without
 * fetching the map; after unpacking, match_md5() decides file by file what goes into the task. The
 * local map files are only read here: the task carries the decoded layers and the source and
 * target paths, and MapSwitch replaces the files when it applies the task. The map id learned from
 * the server is kept in fleet_map_id_ between checks.
 */
#include "yqRobot/ServerMapCheck.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "yqCommon/HttpClient.h"
#include "yqCommon/JsonText.h"
#include "yqCommon/file_md5.h"
#include "yqMap/MapManager.h"

namespace application {
namespace {

using json = nlohmann::json;

// Meant for one query value at a time, so that characters such as & or = stay part of the value:
// "a b&c" becomes "a%20b%26c". Encoding a whole URL this way would destroy its separators.
std::string encode(std::string const& value) {
    return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

// Checksums are hexadecimal texts; a server that writes them in upper case means the same digest.
bool sameDigest(std::string a, std::string b) {
    // The parameter is unsigned char because std::tolower() is undefined for negative values,
    // which a plain char may hold.
    auto lower = [](std::string& s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    };
    lower(a);
    lower(b);
    return a == b;
}

// A map id: a whole number from 0 to INT_MAX, written as an integer or as a floating-point number
// with no fraction.
bool readMapId(json const& id, int& out) {
    // The unsigned case must come first: is_number_integer() is also true for unsigned values, and
    // the library stores non-negative whole numbers as unsigned when it parses them.
    if (id.is_number_unsigned()) {
        auto const v = id.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
        out = static_cast<int>(v);
        return true;
    }
    if (id.is_number_integer()) {
        auto const v = id.get<std::int64_t>();
        if (v < 0 || v > std::numeric_limits<int>::max()) return false;
        out = static_cast<int>(v);
        return true;
    }
    // The caller must have made sure that id is a number, since get() throws on other types. The
    // negated range test also refuses NaN, and it runs before the cast because converting a double
    // outside the int range is undefined. 7.0 gives 7, while 2.5 differs from its floor and is
    // refused.
    double const v = id.get<double>();
    if (!(v >= 0.0 && v <= static_cast<double>(std::numeric_limits<int>::max())) || v != std::floor(v)) return false;
    out = static_cast<int>(v);
    return true;
}

// Text is returned without JSON quotes, null as an empty string and anything else as JSON text.
// The md5 table may therefore arrive as an object or as a text that contains one; both can be
// parsed again by the caller.
std::string textOf(json const& j) {
    if (j.is_string()) return j.get<std::string>();
    if (j.is_null()) return std::string();
    return common::dumpJson(j);
}

}  // namespace

ServerMapCheck::ServerMapCheck(Settings settings, Hooks hooks) : settings_(std::move(settings)), hooks_(std::move(hooks)) {}

// The log hook is optional. current_map and put are called without such a test, so they must be
// set for a check that gets that far.
void ServerMapCheck::log(common::LogLevel level, std::string const& text) const {
    if (hooks_.log) hooks_.log(level, text);
}

std::string ServerMapCheck::baseUrl() const {
    return "http://" + settings_.host + ":" + std::to_string(settings_.port);
}

bool ServerMapCheck::match_md5(QString a, QString b) {
    return sameDigest(common::get_file_md5(std::move(a)), common::get_file_md5(std::move(b)));
}

// Returns true when the digests of the three local files do not all match the server's table. A
// failed request or an exception gives false, so the robot keeps its map and the next check tries
// again.
bool ServerMapCheck::check_need_update(std::string map) {
    try {
        std::string const local = settings_.map_root + map;
        common::HttpClient client;
        // -1 means that the id is not known yet. Once an id is stored, later checks skip this
        // request.
        if (fleet_map_id_ == -1) {
            std::string const url = baseUrl() + "/amr/getOnlineAmrById?id=" + encode(settings_.robot_id);
            std::string error;
            std::string const body = client.RequestJson(url, &error);
            if (!error.empty()) {
                log(common::error, "request map id replay error:" + error + " url:" + url);
                return false;
            }
            json const j = common::parseJson(body, false);
            if (!j.is_discarded() && j.is_object() && j.contains("data") && j["data"].is_object() &&
                j["data"].contains("mapId")) {
                json const& id = j["data"]["mapId"];
                if (!id.is_number()) {
                    fleet_map_id_ = 0;
                } else if (!readMapId(id, fleet_map_id_)) {
                    // A number no map id can be (1e300, -5, 2.5) is refused, never wrapped into a
                    // wrong id; the next check asks again.
                    log(common::error, "map id out of range: " + common::dumpJson(id));
                    // readMapId() writes its output only on success, so fleet_map_id_ is still -1
                    // here.
                    return false;
                }
            }
            log(common::info, "获取到的map_id:" + std::to_string(fleet_map_id_));
        }
        QUrl const parsed(QString::fromStdString(baseUrl() + "/map/getMapDetailById?mapId=" + std::to_string(fleet_map_id_)),
                          QUrl::TolerantMode);
        std::string const url = parsed.toString().toStdString();
        log(common::info, "request url :" + url);
        std::string error;
        std::string const body = client.RequestJson(url, &error);
        if (!error.empty()) {
            log(common::error, "request map md5 replay error:" + error + " url:" + url);
            return false;
        }
        json const details = common::parseJson(body, false);
        // An answer that is no JSON object counts as a difference; the download then goes ahead
        // and match_md5() decides on the files themselves.
        if (details.is_discarded() || !details.is_object()) return true;
        std::string table_text;
        if (details.contains("data") && details["data"].is_object()) {
            json const& data = details["data"];
            if (data.contains("topologyMap") && data["topologyMap"].is_object() && data["topologyMap"].contains("md5"))
                table_text = textOf(data["topologyMap"]["md5"]);
        }
        log(common::info, "get md5 table on rcs:" + table_text);
        // A digest missing from the table stays empty and so matches only an empty local digest.
        std::string feature, yaml, pgm;
        json const table = common::parseJson(table_text, false);
        if (!table.is_discarded() && table.is_object()) {
            if (table.contains(".feature.json")) feature = textOf(table[".feature.json"]);
            if (table.contains(".yaml")) yaml = textOf(table[".yaml"]);
            if (table.contains(".pgm")) pgm = textOf(table[".pgm"]);
        }
        // The server's digests are compared with get_file_md5_16(), whereas match_md5() uses
        // get_file_md5() on both of its files. The two forms are never compared with each other.
        std::string const local_feature = common::get_file_md5_16(QString::fromStdString(local + ".feature.json"));
        std::string const local_pgm = common::get_file_md5_16(QString::fromStdString(local + ".pgm"));
        std::string const local_yaml = common::get_file_md5_16(QString::fromStdString(local + ".yaml"));
        if (sameDigest(feature, local_feature) && sameDigest(pgm, local_pgm) && sameDigest(yaml, local_yaml)) return false;
        log(common::info, "md5 on rcs not match");
        log(common::info, "rcs md5 feature:" + feature + " local md5:" + local_feature);
        log(common::info, "rcs md5 pgm:" + pgm + " local md5:" + local_pgm);
        log(common::info, "rcs md5 yaml:" + yaml + " local md5:" + local_yaml);
        return true;
    } catch (...) {
        log(common::error, "catch exception");
        return false;
    }
}

bool ServerMapCheck::run() {
    // Nothing read from the server may end the host: a file of the wrong shape (a text where a number
    // belongs) makes the readers throw, which ends this check only.
    try {
        return runChecked();
    } catch (std::exception const& e) {
        log(common::error, std::string("server map check failed: ") + e.what());
    } catch (...) {
        log(common::error, "server map check failed");
    }
    return false;
}

bool ServerMapCheck::runChecked() {
    // A missing hook counts as hot update switched off.
    if (!hooks_.hot_update_on || !hooks_.hot_update_on()) return false;
    // Requests still waiting may change the current map, so the check is left to a later run.
    if (hooks_.queue_empty && !hooks_.queue_empty()) return false;
    // The vision maps are updated before the address test below and independently of it; a warning
    // is logged and does not stop the check of the grid map.
    if (hooks_.vision_update) {
        std::string const warning = hooks_.vision_update(hooks_.current_map());
        if (!warning.empty()) log(common::error, "视觉地图更新告警:" + warning);
    }
    if (settings_.host.empty() || settings_.download_folder.empty()) {
        log(common::error, "fleet server address or download folder not configured; map check skipped");
        return false;
    }
    std::string const checked = hooks_.current_map();
    // The name becomes part of local and work file names; only a plain name may.
    if (!mapfiles::isPlainName(checked)) {
        log(common::error, "current map name is not a plain file name; map check skipped");
        return false;
    }
    if (!check_need_update(checked)) return false;

    stMapChangeTask task;
    task.kind = stMapChangeTask::kHotUpdate;
    // The name is read again because a switch may have been applied during the requests above, and
    // the new name needs its own test. m refers to task.map_name, so that field must not change
    // from here on.
    task.map_name = hooks_.current_map();
    std::string const& m = task.map_name;
    if (!mapfiles::isPlainName(m)) return false;

    std::string const folder = settings_.download_folder;
    QDir().mkpath(QString::fromStdString(folder));
    // For a map named B the work files are tmp_B.zip for the download, B.zip for its copy and the
    // folder B for the unpacked files.
    std::string const target = folder + "/tmp_" + m + ".zip";
    std::string const copy = folder + "/" + m + ".zip";
    std::string const staging = folder + "/" + m;
    std::string const url = baseUrl() + "/map/loadMapFileByAmr?amrId=" + encode(settings_.robot_id) +
                            "&mapName=" + encode(m);
    common::HttpClient client;
    // The client writes into a temporary file and renames it over the target only after a complete
    // 2xx answer, so a failed download leaves the work files as they were.
    std::string const error = client.Download(url, target);
    if (!error.empty()) {
        log(common::error, "map download fail:" + error);
        return false;
    }
    log(common::info, "map download success");
    // QFile::copy() does not overwrite an existing file, so the copy left by an earlier check has
    // to go first.
    QFile::remove(QString::fromStdString(copy));
    if (!QFile::copy(QString::fromStdString(target), QString::fromStdString(copy))) {
        log(common::error, "地图拷贝失败!");
        return false;
    }

    std::set<std::string> const expected = {m + ".feature.json", m + ".pgm", m + ".yaml"};
    mapfiles::UnpackResult const unpacked =
        mapfiles::unpackArchive(copy, mapfiles::ArchiveKind::Zip, staging, expected, false, settings_.limits);
    if (!unpacked.ok) {
        log(common::error, "map unzip output:" + unpacked.output + " refused: " + unpacked.error);
        return false;
    }

    // base and local are paths without an extension: the first leads to the unpacked files, the
    // second to those in use.
    std::string const base = staging + "/" + m;
    std::string const local = settings_.map_root + m;
    auto q = [](std::string const& s) { return QString::fromStdString(s); };
    if (!match_md5(q(base + ".feature.json"), q(local + ".feature.json"))) {
        // The key is the staged source and the value the local target, the order in which
        // MapSwitch::publish() passes them to update_map_file().
        task.files.insert(q(base + ".feature.json"), q(local + ".feature.json"));
        // One feature file supplies the plates, regions, QR poses and ratio. If one of the first
        // three cannot be read, the whole update is given up before anything is queued.
        MapManager::Plates plates;
        if (!MapManager::ReadReflector(base, plates)) {
            log(common::error, "hot change map read ReadReflector failed : " + base + ".feature.json");
            return false;
        }
        task.layers.emplace_back(plates);
        MapManager::LocRegions regions;
        if (!MapManager::ReadLocRegion(base, regions)) {
            log(common::error, "hot change map read ReadLocRegion failed : " + base + ".feature.json");
            return false;
        }
        task.layers.emplace_back(regions);
        MapManager::QrPoses poses;
        if (!MapManager::ReadQrInfo(base, poses)) {
            log(common::error, "hot change map read ReadQrInfo failed : " + base + ".feature.json");
            return false;
        }
        task.layers.emplace_back(poses);
        // The ratio is optional: without it the update goes on with one layer fewer.
        std::pair<double, double> ratio{0.0, 0.0};
        if (MapManager::ReadLocTransRatio(base, ratio)) task.layers.emplace_back(ratio);
    }
    // The image and its yaml are handled as a pair: if only the yaml differs, both files are still
    // listed and all four grid layers are read again.
    if (!match_md5(q(base + ".pgm"), q(local + ".pgm")) || !match_md5(q(base + ".yaml"), q(local + ".yaml"))) {
        task.files.insert(q(base + ".pgm"), q(local + ".pgm"));
        task.files.insert(q(base + ".yaml"), q(local + ".yaml"));
        algo::MapperMap map;
        algo::GridMapFeasible feasible;
        algo::GridMapProb prob;
        algo::GridMapTrust trust;
        bool read = false;
        // Caught here so that an exception ends in the same log line as an ordinary failed read.
        try {
            read = MapManager::ReadMap(base, map, feasible, prob, trust);
        } catch (...) {
            read = false;
        }
        if (!read) {
            log(common::error, "hot change map read map failed! ");
            return false;
        }
        task.layers.emplace_back(map);
        task.layers.emplace_back(feasible);
        task.layers.emplace_back(prob);
        task.layers.emplace_back(trust);
    }
    // Reached with no files when the server's table differed but the unpacked files equal the
    // local ones; there is nothing to apply then.
    if (task.files.isEmpty()) return false;
    // The pose is fetched last, after the slow download and reading, because MapSwitch announces
    // it as the initial pose after the change.
    task.reloc_pose = hooks_.latest_pose ? hooks_.latest_pose() : algo::orientedpoint<double, double>();
    hooks_.put(task);
    // True means that the task is queued, not that it has been applied; MapSwitch still drops it
    // if the current map has changed by then.
    return true;
}

}  // namespace application
