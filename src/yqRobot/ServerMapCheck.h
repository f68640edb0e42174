#pragma once
// application::ServerMapCheck: the once-a-minute check of the current map against the fleet server's
// copy. It learns the robot's fleet map id, compares the server's checksums of the map's feature file,
// image and description with the local files, and when they differ downloads the map archive, unpacks
// it (checked, into a staging folder), reads the changed parts into map layers and queues a hot-update
// task (kind 123) for the robot cycle, which replaces the local files.
//
// Threading: run() and everything it calls run on one thread (the resident module's "UpdateTime"
// thread), one run at a time; the fleet map id and the work files belong to that thread. The hooks
// reach shared state (queue, current map name, latest pose) under their owners' own locks. No lock is
// held while a request, a child process or a bus call runs.

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "algo/foundation/utils.h"
#include "yqCommon/log_level.h"
#include "yqMap/SafeArchive.h"
#include "yqRobot/MapChange.h"

namespace application {

class ServerMapCheck {
public:
    struct Settings {
        std::string host;             // fleet server host; empty: every run logs and does nothing
        uint16_t port{0};             // fleet server HTTP port
        std::string robot_id;         // sent as "id" / "amrId"
        std::string map_root;         // folder of the local map files, ending in '/'
        std::string download_folder;  // work folder of the archive and its staging folder
        mapfiles::UnpackLimits limits;
    };
    struct Hooks {
        std::function<void(common::LogLevel, std::string const&)> log;
        std::function<bool()> hot_update_on;                         // map_hot_update of the configuration
        std::function<bool()> queue_empty;                           // no map change pending
        std::function<std::string()> current_map;                    // current map name
        std::function<algo::orientedpoint<double, double>()> latest_pose;  // zeros when none yet
        std::function<void(stMapChangeTask const&)> put;             // queues the hot-update task
        std::function<std::string(std::string const&)> vision_update;  // warning text, or "" (may be empty)
    };

    ServerMapCheck(Settings settings, Hooks hooks);

    // Replaces the settings (host, port, folders may change at a module switch); the learned fleet map
    // id stays. Same thread as run().
    void updateSettings(Settings settings) { settings_ = std::move(settings); }

    // One check (the 60 s job). Queues at most one hot-update task; returns whether it queued one.
    bool run();

    // True when the server's checksums differ from the local files of `map` (or the map details are
    // not a JSON object); false when they match or the server cannot be asked.
    bool check_need_update(std::string map);

    // True when both files have the same MD5 (two missing files match).
    static bool match_md5(QString a, QString b);

    int fleetMapId() const { return fleet_map_id_; }

private:
    bool runChecked();
    std::string baseUrl() const;
    void log(common::LogLevel level, std::string const& text) const;

    Settings settings_;
    Hooks hooks_;
    int fleet_map_id_ = -1;
};

}  // namespace application
