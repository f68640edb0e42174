// Binding of the information answer: an absent or null member keeps its default; a text member takes
// a JSON string, or a number or object written out as JSON text; "state" takes only a boolean and
// "area_id" only an integer; any other type, a body that is no JSON object, or a "data" that is neither
// an object nor null fails the whole conversion.

#include "yqMap/VisionMapUpdate.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "yqCommon/HttpClient.h"
#include "yqCommon/JsonText.h"
#include "yqCommon/file_md5.h"
#include "yqMap/AtomicFile.h"
#include "yqMap/MapLog.h"

namespace application {
namespace {

using json = nlohmann::json;

char const* const kRequiredFiles[] = {"detail_conf.json", "laser_lines.json", "model.itrt", "model.pt",
                                      "top_angle.json",   "top_lines.json",   "top_points.json"};

bool bindText(json const& obj, char const* key, std::string& out) {
    if (!obj.contains(key) || obj[key].is_null()) return true;
    json const& v = obj[key];
    if (v.is_string()) {
        out = v.get<std::string>();
        return true;
    }
    if (v.is_number() || v.is_object()) {
        out = common::dumpJson(v);
        return true;
    }
    return false;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

QString q(std::string const& s) { return QString::fromStdString(s); }

// Copies a folder tree (regular files and folders; links are not followed or copied).
bool copyTree(QString const& from, QString const& to) {
    if (!QDir().mkpath(to)) return false;
    for (QFileInfo const& info : QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (info.isSymLink()) continue;
        QString const dst = to + QLatin1Char('/') + info.fileName();
        if (info.isDir()) {
            if (!copyTree(info.filePath(), dst)) return false;
        } else if (info.isFile()) {
            if (!mapfiles::copyFileAtomic(info.filePath().toStdString(), dst.toStdString(), false)) return false;
        }
    }
    return true;
}

}  // namespace

std::string GetDirLastEntry(std::string const& path) {
    if (path.empty()) return std::string();
    return std::filesystem::path(path).filename().string();
}

VisionMapUpdate::VisionMapUpdate(LogFn log) : log_(log ? std::move(log) : LogFn(&mapfiles::logToRobot)) {}

void VisionMapUpdate::log(common::LogLevel level, std::string const& text) const { log_(level, text); }

bool VisionMapUpdate::CheckRobotType(std::string const& field) { return !field.empty() && field[0] == 'V'; }

void VisionMapUpdate::Init(std::string const& host, int port, std::string const& identity, bool hot_update,
                           HotUpdateCb cb) {
    host_ = host;
    amr_id_ = identity;
    port_ = port;
    hot_update_ = hot_update;
    update_maps_.clear();
    local_root_.clear();
    hot_update_cb_ = HotUpdateCb();
    char const* home = std::getenv("HOME");
    // The identity names a folder; only a plain name may, so the root stays under the home folder.
    std::string const root = (home && *home && mapfiles::isPlainName(identity))
                                 ? std::string(home) + "/.yq_update/map/vision/" + identity
                                 : std::string();
    if (root.empty() || !MakeDir(root)) {
        log(common::error, "视觉地图初始化失败");
        return;
    }
    local_root_ = root;
    update_files_ = std::set<std::string>(std::begin(kRequiredFiles), std::end(kRequiredFiles));
    hot_update_cb_ = std::move(cb);
}

void VisionMapUpdate::AddVisionMap(std::string const& name, std::string const& folder) {
    update_maps_.emplace(name, folder);
    log(common::info, "加入视觉地图[" + name + "]更新功能,target_dir:" + folder);
}

void VisionMapUpdate::AddVisionMapBySearchDir(std::string const& dir) {
    QDir const folder(q(dir));
    if (!folder.exists()) {
        log(common::warn, "vision map search folder missing: " + dir);
        return;
    }
    for (QFileInfo const& info : folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::string const path = info.filePath().toStdString();
        std::string const name = GetDirLastEntry(path);
        if (name.empty() || !mapfiles::isPlainName(name)) {
            log(common::error, "地图路径有问题:" + path);
            continue;
        }
        AddVisionMap(name, path);
    }
}

std::string VisionMapUpdate::FormatPath(std::string const& a, std::string const& b) {
    return (std::filesystem::path(a) / b).string();
}
std::string VisionMapUpdate::FormatDownLoadDir(std::string const& map) const { return FormatPath(local_root_, map); }
std::string VisionMapUpdate::FormatDownLoadFile(std::string const& map, TarType type) const {
    return FormatPath(FormatDownLoadDir(map), "vis" + std::to_string(static_cast<int>(type)) + ".tar.bz2");
}
std::string VisionMapUpdate::FormatUnzipPath(std::string const& map) const {
    return FormatPath(FormatDownLoadDir(map), "tmp_unzip");
}

std::string VisionMapUpdate::FormatDownLoadUrl(std::string const& map, TarType type) const {
    return "http://" + host_ + ":" + std::to_string(port_) + "/map/visual/load/amr?amrId=" + amr_id_ + "&mapName=" + map +
           "&fileType=" + std::to_string(static_cast<int>(type));
}

bool VisionMapUpdate::ParseWebResp(std::string const& body, WebResp& resp) {
    json const j = common::parseJson(body, false);
    if (j.is_discarded() || !j.is_object()) return false;
    WebResp r;
    if (!bindText(j, "errMsg", r.errMsg) || !bindText(j, "errCode", r.errCode)) return false;
    if (j.contains("state") && !j["state"].is_null()) {
        if (!j["state"].is_boolean()) return false;
        r.state = j["state"].get<bool>();
    }
    if (j.contains("data") && !j["data"].is_null()) {
        json const& d = j["data"];
        if (!d.is_object()) return false;
        if (!bindText(d, "map_name", r.data.map_name) || !bindText(d, "md5", r.data.md5) ||
            !bindText(d, "vst2_md5", r.data.vst2_md5) || !bindText(d, "update_time", r.data.update_time))
            return false;
        if (d.contains("area_id") && !d["area_id"].is_null()) {
            if (!d["area_id"].is_number_integer()) return false;
            r.data.area_id = d["area_id"].get<int>();
        }
    }
    resp = r;
    return true;
}

std::optional<VisionMapUpdate::WebFileInfo> VisionMapUpdate::GetFileInfoFromWeb(std::string const& map) const {
    std::string const url = "http://" + host_ + ":" + std::to_string(port_) + "/map/visual/info/amr?amrId=" + amr_id_ +
                            "&mapName=" + map;
    std::string error;
    std::string const body = common::HttpClient().RequestJson(url, &error);
    if (!error.empty()) {
        log(common::error, "request map info replay error:" + error + " url:" + url);
        return std::nullopt;
    }
    WebResp resp;
    if (!ParseWebResp(body, resp)) {
        log(common::info, "response json err:" + body + " url:" + url);
        return std::nullopt;
    }
    log(common::info, "response json:" + body + " url:" + url);
    if (!resp.state) {
        log(common::error, "response state false err:" + resp.errMsg + " code:" + resp.errCode);
        return std::nullopt;
    }
    WebFileInfo const& d = resp.data;
    if (d.map_name.empty() || d.md5.empty() || d.vst2_md5.empty() || d.update_time.empty()) {
        log(common::error, "response data 字段不全 map_name:" + d.map_name + " md5:" + d.md5 + " vst2_md5:" + d.vst2_md5 +
                               " update_time:" + d.update_time);
        return std::nullopt;
    }
    WebFileInfo info = d;
    info.map_name = map;
    return info;
}

bool VisionMapUpdate::DownloadFile(std::string const& url, std::string const& file, std::string const& md5) const {
    try {
        // The archive on disk is the record of the installed package: the new one is fetched beside it
        // and put in its place only when complete and with the announced checksum, so a failed or
        // wrong download changes nothing.
        std::string const part = file + ".download";
        if (!RemoveFile(part)) {
            log(common::error, "map 旧文件删除失败 file:" + part);
            return false;
        }
        std::string const error = common::HttpClient().Download(url, part);
        if (!error.empty()) {
            log(common::error, "map download fail:" + error);
            RemoveFile(part);
            return false;
        }
        std::string const now = GetFileMd5(part);
        if (lower(now) != lower(md5)) {
            log(common::error, "map download fail " + file + " except_md5:" + md5 + " now_md5:" + now + " url:" + url);
            RemoveFile(part);
            return false;
        }
        if (std::rename(part.c_str(), file.c_str()) != 0) {
            log(common::error, "map download fail:cannot replace " + file + ": " + std::strerror(errno));
            RemoveFile(part);
            return false;
        }
        log(common::info, "file:" + file + " 下载成功");
        return true;
    } catch (...) {
        log(common::error, "catch exception on download");
        return false;
    }
}

std::string VisionMapUpdate::GetFileMd5(std::string const& path) { return common::get_file_md5(q(path)); }

bool VisionMapUpdate::MakeDir(std::string const& path) const {
    if (QFileInfo::exists(q(path))) {
        log(common::info, "已存在目录:" + path);
        return true;
    }
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        log(common::error, "目录创建失败:" + path + ",fail:" + ec.message());
        return false;
    }
    log(common::info, "目录创建成功:" + path);
    return true;
}

bool VisionMapUpdate::MoveFile(std::string const& src, std::string const& dst) const {
    std::string error;
    if (!mapfiles::copyFileAtomic(src, dst, false, &error)) {
        log(common::error, "copy from:" + src + " to:" + dst + ",fail:" + error);
        return false;
    }
    log(common::info, "copy from:" + src + " to:" + dst + " success");
    return true;
}

bool VisionMapUpdate::RemoveFile(std::string const& path) const {
    QFileInfo const info(q(path));
    if (!info.exists() && !info.isSymLink()) return true;
    if (info.isDir() && !info.isSymLink()) {
        log(common::error, "路径:" + path + " 不为文件");
        return false;
    }
    if (::remove(path.c_str()) != 0) {
        log(common::error, "文件清除失败 path:" + path + " err:" + std::strerror(errno));
        return false;
    }
    return true;
}

bool VisionMapUpdate::RemoveDir(std::string const& path) const {
    QFileInfo const info(q(path));
    if (!info.exists() && !info.isSymLink()) return true;
    log(common::info, "删除目录 path:" + path);
    std::error_code ec;
    // remove_all never follows a link: a link in the folder's place goes, not what it points to
    auto const removed = std::filesystem::remove_all(path, ec);
    bool const ok = !ec && removed > 0;
    if (!ok) log(common::error, "目录清除失败 path:" + path + " err:" + ec.message());
    log(common::info, "删除目录 path:" + path + " success:" + (ok ? "1" : "0"));
    return ok;
}

std::optional<std::string> VisionMapUpdate::DownloadFileAndUnzip(WebFileInfo const& info) const {
    std::string const& n = info.map_name;
    struct Archive {
        std::string url, file, md5;
        bool marked = false;
    } archives[2] = {{FormatDownLoadUrl(n, kTar0), FormatDownLoadFile(n, kTar0), info.md5},
                     {FormatDownLoadUrl(n, kTar1), FormatDownLoadFile(n, kTar1), info.vst2_md5}};
    bool any = false;
    for (int i = 0; i < 2; ++i) {
        std::string const local = GetFileMd5(archives[i].file);
        // hexadecimal digests: upper and lower case name the same archive
        if (lower(local) != lower(archives[i].md5)) {
            log(common::info, "视觉地图[" + n + "]包<" + std::to_string(i) + ">需要更新 新md5:" + archives[i].md5 +
                                  " 旧md5:" + local);
            archives[i].marked = any = true;
        } else {
            log(common::info, "视觉地图[" + n + "]包<" + std::to_string(i) + ">无更新 md5:" + archives[i].md5);
        }
    }
    if (!any) return std::string();
    if (!MakeDir(FormatDownLoadDir(n))) {
        log(common::error, "map download dir create fail:" + FormatDownLoadDir(n));
        return std::nullopt;
    }
    for (auto const& a : archives) {
        if (a.marked && !DownloadFile(a.url, a.file, a.md5)) return std::nullopt;
    }
    std::string const u = FormatUnzipPath(n);
    if (!RemoveDir(u)) {
        log(common::error, "旧解压目录删除 fail:" + u);
        return std::nullopt;
    }
    if (!MakeDir(u)) {
        log(common::error, "map unzip dir create fail:" + u);
        return std::nullopt;
    }
    // Each archive is unpacked and checked in its own staging folder, then its files move up into u;
    // archive 1 is unpacked after archive 0, so its files win, as with one folder.
    for (int i = 0; i < 2; ++i) {
        std::string const part = FormatPath(u, "part" + std::to_string(i));
        mapfiles::UnpackResult const r =
            mapfiles::unpackArchive(archives[i].file, mapfiles::ArchiveKind::TarBz2, part, update_files_, false, limits_);
        if (!r.ok) {
            log(common::error, "map[" + archives[i].file + "] unzip output:" + r.output + " refused: " + r.error);
            RemoveFile(archives[i].file);
            RemoveDir(u);
            return std::nullopt;
        }
        for (QString const& name : QDir(q(part)).entryList(QDir::Files)) {
            QString const dst = q(u) + QLatin1Char('/') + name;
            QFile::remove(dst);
            if (!QFile::rename(q(part) + QLatin1Char('/') + name, dst)) {
                RemoveDir(u);
                return std::nullopt;
            }
        }
        RemoveDir(part);
        log(common::info, archives[i].file + "解压成功");
    }
    return u;
}

UpdatedSetOpt VisionMapUpdate::UpdateFile(std::string const& unzip, std::set<std::string> const& files,
                                          std::string const& target) const {
    if (!MakeDir(target)) return std::nullopt;
    bool missing = false;
    for (auto const& f : files) {
        if (!QFileInfo(q(FormatPath(unzip, f))).isFile()) {
            log(common::error, "解压文件:" + FormatPath(unzip, f) + "不存在");
            missing = true;
        }
    }
    if (missing) return std::nullopt;
    std::set<std::string> changed;
    for (auto const& f : files) {
        std::string const src = FormatPath(unzip, f);
        std::string const dst = FormatPath(target, f);
        std::string const a = GetFileMd5(src), b = GetFileMd5(dst);
        log(common::info, "src[" + src + "] md5:" + a + " target[" + dst + "] md5:" + b);
        if (a != b) changed.insert(f);
    }
    if (changed.empty()) return changed;

    // The new folder is built beside the live one and swapped in, so a reader (or a crash) sees either
    // the old or the new set of files, never a mix.
    std::string const staging = target + ".yq_staging";
    RemoveDir(staging);
    if (!copyTree(q(target), q(staging))) {
        log(common::error, "copy from:" + target + " to:" + staging + ",fail");
        RemoveDir(staging);
        return std::nullopt;
    }
    for (auto const& f : changed) {
        if (!MoveFile(FormatPath(unzip, f), FormatPath(staging, f))) {
            RemoveDir(staging);
            return std::nullopt;
        }
    }
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        // no atomic exchange on this file system: two renames, a complete folder under one name at each step
        std::string const old = target + ".yq_old";
        RemoveDir(old);
        if (::rename(target.c_str(), old.c_str()) != 0 || ::rename(staging.c_str(), target.c_str()) != 0) {
            ::rename(old.c_str(), target.c_str());
            log(common::error, "vision map folder swap failed: " + target);
            RemoveDir(staging);
            return std::nullopt;
        }
        RemoveDir(old);
        return changed;
    }
    RemoveDir(staging);  // now the old folder
    return changed;
}

void VisionMapUpdate::NotifyUpdate(std::string const& name, bool hot) const {
    if (!hot || !hot_update_cb_) return;
    log(common::info, "视觉地图[" + name + "] 通知更新 hot_update:1");
    hot_update_cb_(name);
}

std::string VisionMapUpdate::UpdateFromWeb(std::string const& current) {
    if (local_root_.empty()) return "无可用下载路径";
    if (update_maps_.empty()) return "请调用AddNeedUpdateMap接口添加需要更新的地图";
    for (auto const& item : update_maps_) {
        std::string const& name = item.first;
        log(common::info, "-----------视觉地图[" + name + "]更新查询--------");
        auto const info = GetFileInfoFromWeb(name);
        if (!info) {
            log(common::error, "视觉地图[" + name + "]信息查询失败");
            continue;
        }
        auto const unzip = DownloadFileAndUnzip(*info);
        if (!unzip) {
            log(common::info, "视觉地图[" + name + "]下载解压失败");
            continue;
        }
        if (unzip->empty()) {
            log(common::info, "视觉地图[" + name + "]无更新");
            continue;
        }
        UpdatedSetOpt const updated = UpdateFile(*unzip, update_files_, item.second);
        RemoveDir(*unzip);
        if (!updated) {
            log(common::error, "视觉地图[" + name + "]有下载 但更新失败.删除tar包确保重新下载.");
            RemoveDir(FormatDownLoadDir(name));
            break;
        }
        if (updated->empty()) {
            log(common::error, "视觉地图[" + name + "]有下载 但无文件更新");
            continue;
        }
        for (auto const& f : *updated) log(common::info, "视觉地图[" + name + "]:" + f + "更新");
        if (name == current) NotifyUpdate(name, hot_update_);
    }
    return std::string();
}

}  // namespace application
