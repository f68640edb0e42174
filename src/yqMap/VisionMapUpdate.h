#pragma once
// application::VisionMapUpdate: keeps the vision maps on the robot equal to the fleet server's. For
// every map of its update list it asks the server for the checksums of the map's two vision archives
// (bzip2 tar), downloads an archive whose checksum differs from the copy kept on the robot, unpacks
// both (checked, into a staging folder), and when a required file differs from the map's vision-map
// folder it builds the new folder beside the old one and swaps the two, then tells the resident module
// through the callback when the map in use changed.
//
// States: not prepared (no download root) until Init succeeds; the update list is filled by
// AddVisionMap / AddVisionMapBySearchDir. Threading: no lock; Init and AddVisionMap* must not run while
// UpdateFromWeb runs (the resident module calls all of them on its "UpdateTime" thread). The callback
// runs synchronously inside UpdateFromWeb.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "yqCommon/log_level.h"
#include "yqMap/SafeArchive.h"

namespace application {

using UpdatedSetOpt = std::optional<std::set<std::string>>;

class VisionMapUpdate {
public:
    using HotUpdateCb = std::function<void(std::string const&)>;
    using LogFn = std::function<void(common::LogLevel, std::string const&)>;
    enum TarType { kTar0 = 0, kTar1 = 1 };

    struct WebFileInfo {
        std::string map_name;
        int area_id = -1;
        std::string md5;
        std::string vst2_md5;
        std::string update_time;
    };
    struct WebResp {
        std::string errMsg;
        std::string errCode;
        bool state = false;
        WebFileInfo data;
    };

    // log: where the lines go (default: the logging service, category "Platform").
    explicit VisionMapUpdate(LogFn log = LogFn());

    // Stores the server address, robot identity and hot-update flag, clears the update list and makes
    // the download root home + "/.yq_update/map/vision/" + identity. On failure (no home, an identity
    // that is no plain name, a folder that cannot be made) logs "视觉地图初始化失败" and stays unprepared.
    void Init(std::string const& host, int port, std::string const& identity, bool hot_update, HotUpdateCb cb);
    static bool CheckRobotType(std::string const& field);
    void AddVisionMap(std::string const& name, std::string const& folder);
    void AddVisionMapBySearchDir(std::string const& dir);

    // "" when the check ran; a set-up message ("无可用下载路径", "请调用AddNeedUpdateMap接口添加需要更新的地图").
    std::string UpdateFromWeb(std::string const& current);

    std::optional<WebFileInfo> GetFileInfoFromWeb(std::string const& map) const;
    // Converts an information answer; false when it does not bind (see the header of the .cpp).
    static bool ParseWebResp(std::string const& body, WebResp& resp);
    std::string FormatDownLoadUrl(std::string const& map, TarType type) const;
    bool DownloadFile(std::string const& url, std::string const& file, std::string const& md5) const;
    // The unpack folder; "" when nothing changed; nothing on failure.
    std::optional<std::string> DownloadFileAndUnzip(WebFileInfo const& info) const;
    // The names of the replaced files ({} when all were equal); nothing on failure (target unchanged).
    UpdatedSetOpt UpdateFile(std::string const& unzip, std::set<std::string> const& files, std::string const& target) const;
    void NotifyUpdate(std::string const& name, bool hot) const;

    static std::string GetFileMd5(std::string const& path);
    bool MakeDir(std::string const& path) const;
    bool MoveFile(std::string const& src, std::string const& dst) const;
    bool RemoveFile(std::string const& path) const;
    bool RemoveDir(std::string const& path) const;

    static std::string FormatPath(std::string const& a, std::string const& b);
    std::string FormatDownLoadDir(std::string const& map) const;
    std::string FormatDownLoadFile(std::string const& map, TarType type) const;
    std::string FormatUnzipPath(std::string const& map) const;

    std::map<std::string, std::string> const& updateMaps() const { return update_maps_; }
    std::string const& localRoot() const { return local_root_; }
    void setUnpackLimits(mapfiles::UnpackLimits const& limits) { limits_ = limits; }

private:
    void log(common::LogLevel level, std::string const& text) const;

    LogFn log_;
    std::string host_;
    std::string amr_id_;
    int port_ = 0;
    std::string local_root_;
    std::map<std::string, std::string> update_maps_;
    std::set<std::string> update_files_;
    bool hot_update_ = false;
    HotUpdateCb hot_update_cb_;
    mapfiles::UnpackLimits limits_;
};

// The last element of a path ("" for an empty path).
std::string GetDirLastEntry(std::string const& path);

}  // namespace application
