#pragma once
// application::MapServices: the map part of the resident module, kept out of its shell: the "task"
// handler's switch requests, the application of one queued request per robot cycle (MapSwitch) and the
// 60 s server map check (ServerMapCheck) with its settings.
//
// Threading: onTask() runs on the caller of "task"; apply() and cycle() on the robot-cycle thread;
// configure() on the thread that initializes the resident module; serverCheck() on the "UpdateTime"
// thread; the map files of a switch are read on MapSwitch's worker. The
// settings handed from configure() to serverCheck() are guarded by their own mutex, which is never held
// during a request, a file operation or a bus call. The vision-map updater has its own mutex, held while
// configure() sets it up and while a server check runs it (the two meet only at start). The queue, the
// current map name and the latest pose guard themselves.

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "algo/localization/atom_data_buffer.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/stTask.h"
#include "yqMap/VisionMapUpdate.h"
#include "yqRobot/MapChange.h"
#include "yqRobot/MapSwitch.h"
#include "yqRobot/MiddleControllerConfig.h"
#include "yqRobot/ServerMapCheck.h"

namespace application {

class MapServices {
public:
    MapServices(stRobotConfig& config, algo::AtomDataBufferRW<std::string>& current,
                TaskBuff<stMapChangeTask>& queue, algo::AtomDataBufferRW<algo::orientedpoint<double, double>>& pose,
                MapSwitch::ExceptionFn exceptions);
    ~MapServices();

    // "task": queues a switch request for command 14; a request with a map name that is no plain file
    // name is refused with "task_result" (14, 393217, id) and an error line.
    void onTask(stTask const& task);

    // Applies one request and waits for its map load; false when a hot-update task was dropped (see
    // MapSwitch::apply).
    bool apply(stMapChangeTask const& request);

    // The map work of one robot cycle: while a map load runs on its worker, finishes it once it is
    // done and takes no other request; otherwise starts the oldest queued request. False when a
    // hot-update task was dropped (see MapSwitch::begin). Never waits for a map file.
    bool cycle();

    // Takes the fleet server's address, the robot id, the hot-update switch and the download folder for
    // the next server checks. The local maps are home + "/bralon/map/". Sets up the vision-map update
    // at once when the fifth '-' field of the robot type starts with 'V' and the map path has a folder:
    // its maps are the sub-folders of that folder's "vismap".
    void configure(stRobotConfig const& config, controller::MiddleConf const& middle, QString const& downloadFolder);

    // The vision maps the updater keeps (name to folder); empty when the update is not set up.
    std::map<std::string, std::string> visionMaps() const;

    // One server map check.
    void serverCheck();

    // Replaces the unpacking limits of the server check (tests use small ones).
    void setUnpackLimits(mapfiles::UnpackLimits const& limits);

    MapSwitch& mapSwitch() { return switch_; }

private:
    stRobotConfig& config_;
    algo::AtomDataBufferRW<std::string>& current_;
    TaskBuff<stMapChangeTask>& queue_;
    algo::AtomDataBufferRW<algo::orientedpoint<double, double>>& pose_;
    MapSwitch switch_;

    std::mutex settings_mutex_;
    ServerMapCheck::Settings settings_;
    bool hot_update_ = false;
    std::unique_ptr<ServerMapCheck> check_;  // "UpdateTime" thread only
    mutable std::mutex vision_mutex_;        // taken after settings_mutex_ where both are held
    VisionMapUpdate vision_;                 // guarded by vision_mutex_
};

}  // namespace application
