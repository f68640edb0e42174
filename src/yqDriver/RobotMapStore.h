#pragma once
// RobotMapStore: the maps stored on the robot's disk as the controller link sees them. It lists the maps
// the controller may fetch, tells whether a map exists, erases a map (its files, its vision-map folder and
// its entries in the global tag map) and removes old recorded-data runs. It knows nothing of frames or
// sockets; the link (DeviceMaster) answers the controller.
//
// Folders: the map folder (map files, archives, "vismap/<name>/", "global_qr_map.json", "maplist.txt") and
// the recorded-data folder (one sub-folder per run, named after its local start time
// "%Y_%m_%d_%H_%M_%S" followed by anything).
//
// Map names must be plain names (mapNameOk): no path separator, no "..", no control character, not
// starting with '.' or '-', at most 200 bytes. Files the store rewrites (the list file, the global tag map)
// are replaced crash-safely: temporary file, sync, rename.
//
// Stateless apart from its folders and its log sink; any thread. Two calls that change the same folder at
// once are not ordered (the link makes them from one thread).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "yqCommon/log_level.h"

namespace driver {

// True when `name` may name a map: a plain file name that does not start with '.' or '-'.
bool mapNameOk(std::string const& name);

// Removes the members of map `name` from the global tag map at `path` (a JSON object whose member values
// are objects with a text "map_name") and rewrites the file with two-blank indentation, also when nothing
// was removed. Returns false, changing nothing, when the file cannot be read, nests arrays and objects
// deeper than 64 levels or is not JSON. Throws
// nlohmann's invalid_iterator ("cannot use key() for non-object iterators") for a top-level array or
// single value with content, changing nothing. Returns whether the rewrite succeeded otherwise.
bool RemoveMapFromQRMap(std::string const& path, std::string const& name);

class RobotMapStore {
public:
    using LogSink = std::function<void(common::LogLevel, std::string const&)>;

    // mapFolder ends with '/'; dataLogFolder is the recorded-data folder. Empty folders mean "no store":
    // every look-up fails.
    RobotMapStore(std::string mapFolder, std::string dataLogFolder, LogSink log);

    std::string const& mapFolder() const { return map_folder_; }
    std::string mapListFile() const { return map_folder_ + "maplist.txt"; }
    std::string globalTagMapFile() const { return map_folder_ + "global_qr_map.json"; }

    // Maps the controller may fetch: "<name>.zip" is a regular file (links followed) and "vismap/<name>" a
    // folder, in listing order. False (with an error line) when the map folder is missing or unreadable.
    bool listMaps(std::vector<std::string>& names) const;
    // Writes the names, one per line, crash-safely to the list file; false when it cannot.
    bool writeMapList(std::vector<std::string> const& names) const;

    // True when "<name>.yaml.yqmap" and "vismap/<name>/detail_conf.json" are regular files; false for a
    // name that is not a plain map name.
    bool searchMap(std::string const& name) const;

    // Removes the map's files (those named "<name>" or "<name>.<anything>", but never a file that belongs
    // to another stored map whose name starts with "<name>."), then its vision-map folder, then its
    // global tag-map entries. False when no file belonged to it (nothing removed) or an error stopped it
    // (what was removed stays removed).
    bool eraseMap(std::string const& name) const;

    // Removes recorded-data runs whose start time is more than 7 days before `nowSeconds` (seconds since
    // the epoch; the names are read as local time). Folders whose names are not such a time, names of four
    // characters or fewer, and plain files stay. Returns the number removed; -1 when the pass failed.
    int ClearMapFile(std::int64_t nowSeconds) const;

private:
    void Log(common::LogLevel level, std::string const& text) const;

    std::string map_folder_;
    std::string data_log_folder_;
    LogSink log_;
};

}  // namespace driver
