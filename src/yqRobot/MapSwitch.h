#pragma once
// application::MapSwitch: applies one map-change request of the resident module's queue (switch
// request 14, hot update 123, start-up load 124): points the configured map path at the map and
// persists it in the site file, creates a blank map when asked to, loads the layers (hot-map cache or
// files), publishes them ("map_ready", "map_info") and announces the change ("change_map",
// "location_flag", "initial_pose", "map_ready" 0, "task_result", "map_id").
//
// States: idle, or loading one switch's map files on a worker thread (begin() returned Loading); while
// loading, the caller applies no other request and calls poll() each cycle until it returns true, so
// the bus answers keep the order of the requests. A slow or stuck map file never holds up the caller.
//
// Threading: begin(), poll(), apply() and everything they call run on the robot-cycle thread only; the
// hot-map cache and the robot configuration it is given belong to that thread. The worker runs only the
// reader on its own copies of the path and layers and touches no member. The destructor waits for a
// running load. The current map name is a latest-value
// buffer shared with the server map check. requestFromTask() runs on the caller of "task" and touches
// no state. No lock is held during bus calls or file work.

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/localization/atom_data_buffer.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/log_level.h"
#include "yqCommon/stTask.h"
#include "yqRobot/MapChange.h"

namespace application {

class MapSwitch {
public:
    using LogFn = std::function<void(common::LogLevel, std::string const&)>;
    using ExceptionFn = std::function<void(int code, int level)>;
    // Reads the layers of the map at `path` (no extension); false when it cannot be loaded.
    using ReadFn = std::function<bool(std::string const& path, std::vector<VosVariant>& layers)>;

    // Result code of a failed map load in "task_result" (0x60001).
    static constexpr int kLoadFailed = 393217;

    // config: the resident module's robot configuration (map_path is rewritten here); current: the
    // current map name; exceptions: the data collector's update_exceptions; siteFile: the site file
    // whose key "Robot/map_path" follows every switch (empty: not written).
    MapSwitch(stRobotConfig& config, algo::AtomDataBufferRW<std::string>& current, LogFn log, ExceptionFn exceptions,
              std::string siteFile);
    ~MapSwitch();
    MapSwitch(MapSwitch const&) = delete;
    MapSwitch& operator=(MapSwitch const&) = delete;

    // Replaces the map reader (default MapManager::ReadMap); only while no load is running.
    void setReader(ReadFn reader);

    // "params/config_site.ini" of the data root (common::dataFolder); empty when no root is known.
    static std::string defaultSiteFile();

    // What requestFromTask made of a "task".
    enum class TaskVerdict { Queued, NotASwitch, NoRecord, BadName };
    // The switch request of a "task": Queued (request filled) for command 14 with a switch-map
    // extension and a plain map name; NoRecord for a command-14 task without the extension (ignored);
    // BadName when its map name is no plain file name (refused); NotASwitch for other commands.
    // `refusal` holds the log text of NoRecord and BadName.
    static TaskVerdict requestFromTask(stTask const& task, stMapChangeTask& request, std::string& refusal);

    enum class Step { Done, Loading, Dropped };
    // Starts one request: Done when it was applied completely (also a refusal or a cached map),
    // Loading when its map files are being read on a worker (finish it with poll()), Dropped when a
    // hot-update task was dropped because its map is no longer current (the cycle then skips its
    // end-of-cycle checks). Must not be called while loading().
    Step begin(stMapChangeTask const& request);
    // True while a started load has not been finished by poll().
    bool loading() const { return pending_ != nullptr; }
    // Finishes a started load once its reader has returned (publishes the map, or reports the failed
    // load); true when no load is pending any more, false while the reader is still working.
    bool poll();

    // Applies one request and waits for its load. Returns false only when a hot-update task was
    // dropped (see begin()).
    bool apply(stMapChangeTask const& request);

    // The current map name ("" before the first switch).
    std::string currentMap();
    // Number of map paths in the hot-map cache.
    size_t cachedMaps() const { return cache_.size(); }

    // Replaces, creates or removes one local map file from a downloaded one (crash-safe copy under an
    // advisory lock); failures are logged, never reported to the caller.
    void update_map_file(std::string const& source, std::string const& target);

private:
    struct PendingLoad;
    void publish(stMapChangeTask const& request, std::vector<VosVariant> const& layers);
    void loadFailed(stMapChangeTask const& request);
    void after_map_process(stMapChangeTask const& request, std::string name);
    void writeSiteMapPath();
    // Writes the site file when a switch left it to be written (after the new map loaded).
    void writePendingSiteMapPath();

    stRobotConfig& config_;
    algo::AtomDataBufferRW<std::string>& current_;
    LogFn log_;
    ExceptionFn exceptions_;
    std::string site_file_;
    std::map<std::string, std::vector<VosVariant>> cache_;
    ReadFn reader_;
    std::unique_ptr<PendingLoad> pending_;
    // A switch named a new map: the site file gets it once that map loaded, never before, so a map that
    // cannot be loaded (or exhausts the robot while loading) is not loaded again at every start.
    bool site_write_pending_ = false;
};

}  // namespace application
