#pragma once
// MapUploadQuota: bounds what the controller's map uploads keep on disk. Each upload stored under a map
// name is noted in the ledger file ".uploaded_maps" of the map folder (one name a line, oldest first; a
// name uploaded again moves to the end). After each note, while more than `maxMaps` uploaded maps are
// kept or their files take more than `maxBytes`, the oldest is removed: its archive "<name>.zip", its own
// files (uploadedMapFiles) and its vision-map folder "vismap/<name>/", in the map folder and in the
// application data folder. The map in use and the upload just noted are never removed, so those two may
// pass the bounds on their own. Maps the robot made itself, or received another way, are not in the
// ledger and are never touched; a ledger name whose files are gone leaves the ledger.
//
// A ledger name always passes the plain-name check (mapNameOk); a line that does not is dropped. The
// ledger is rewritten crash-safely. A leading full stop keeps the ledger apart from every map's files.
//
// Not thread-safe: the link's command dispatcher is its only caller.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "yqCommon/log_level.h"

namespace driver {

// The file names an upload of map `name` may install in a folder ("global_qr_map.json", which may ride
// along, is not one of them: it belongs to the robot).
std::vector<std::string> uploadedMapFiles(std::string const& name);

class MapUploadQuota {
public:
    using LogSink = std::function<void(common::LogLevel, std::string const&)>;

    struct Limits {
        std::size_t maxMaps = 8;
        std::uint64_t maxBytes = std::uint64_t{2048} << 20;
    };

    // mapFolder and dataFolder end with '/'.
    MapUploadQuota(std::string mapFolder, std::string dataFolder, Limits limits, LogSink log);

    // Notes the upload of `name` as the newest and removes the oldest uploads beyond the bounds, never
    // `name` itself nor `inUse`. Returns the names removed, oldest first.
    std::vector<std::string> noteUpload(std::string const& name, std::string const& inUse);

    // The uploaded maps kept, oldest first (the ledger as read now).
    std::vector<std::string> kept() const;
    // Bytes of the files of one uploaded map in both folders (0 when none is there).
    std::uint64_t bytesOf(std::string const& name) const;

    std::string ledgerFile() const { return map_folder_ + ".uploaded_maps"; }

private:
    void Log(common::LogLevel level, std::string const& text) const;
    bool hasFiles(std::string const& name) const;
    void removeUpload(std::string const& name) const;
    bool writeLedger(std::vector<std::string> const& names) const;

    std::string map_folder_;
    std::string data_folder_;
    Limits limits_;
    LogSink log_;
};

}  // namespace driver
