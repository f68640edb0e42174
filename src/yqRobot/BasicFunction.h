#pragma once
// application::BasicFunction: the resident module of yqRobot, always loaded whatever module libraries
// the detector finds. It owns the robot-wide pieces that belong to no plug-in module: the robot
// configuration, the module watchdog, the USB device watchdog, the speed control and the data collector
// (whose handlers it registers under its own module), the map-change queue and three threads:
//   "BasicFunction": the 100 ms robot cycle, which also runs the collector's 500 ms tick and the speed
//                    control's 50 ms cycle from its first cycle on;
//   "UpdateTime":    the 60 s server map check;
//   "MapDownload":   only starts the server map check's timer.
//
// Life cycle: the constructor registers the bus names and starts the threads (the cycle runs from
// then on); initialize() (main thread, at every module switch) reads the configuration, starts the USB
// watch when configured and prepares the download folder; "loaded" publishes the configured identity
// and shape and queues the start-up map load; uninitialize() does nothing; the destructor stops the
// threads (waiting for a running cycle to finish) and the USB watch thread.
//
// Threading: handlers run on the callers' threads; the latest pose, the queue and the collector and
// speed control guard their own state; the jump-task flag is atomic. No lock of this module is held
// while it makes a bus call.

#include <QString>

#include <atomic>
#include <memory>
#include <string>

#include "algo/foundation/utils.h"
#include "algo/localization/atom_data_buffer.h"
#include "yqCommon/config/AbilityParams.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"
#include "yqRobot/MapChange.h"
#include "yqRobot/MapServices.h"
#include "yqRobot/UsbDevWatchDog.h"
#include "yqRobot/WatchDog.h"
#include "yqRobot/tools/DataCollector.h"
#include "yqRobot/tools/SpeedControl.h"

class QThread;
namespace common::thread {
class Timer;
}

namespace application {

class BasicFunction : public framework::ModuleImpl {
public:
    explicit BasicFunction(QString const& name);
    ~BasicFunction() override;

    int initialize() override;
    void uninitialize() override {}

    // The resident creator registered by the host: a new module named "BasicFunction".
    static framework::ModuleImpl* create_resident();

    // Bus handlers of this module.
    void add_to_usb_watcher(std::string const& name, std::string const& usbId, int strategy);
    void add_to_watcher(std::string const& name, int watchTime);
    void remove_from_watcher(std::string const& name);
    void feed_dog(std::string const& name);
    void all_module_ready(int value);
    void set_task(stTask const& task);
    void update_jump_task(bool const& value);
    void update_loc_state(algo::RobotState const& state);

    // One robot cycle: starts the speed control and collector, does the cycle's map work (starts at
    // most one queued map change, whose map files are read on a worker, or finishes the running one;
    // a dropped hot update ends the cycle without its checks), then runs the watchdog,
    // configuration-path and jump-task checks.
    void process();
    // The server map check of the "UpdateTime" thread.
    void get_server_map();

    // The download folder for a robot id: home + "/.yq_update/map/" + uuid; empty when the id is not a
    // single plain folder name (empty, "." or "..", a '/' or '\\', or a control character), so that no
    // folder outside the download area can ever be named.
    static QString downloadFolderFor(QString const& home, std::string const& uuid);
    // Empties and recreates the folder; a symbolic link in its place is removed, never followed.
    static bool resetDownloadFolder(QString const& folder);
    // True when field 0 of the '-'-separated type is "MK" or field 3 is "L" (missing fields are empty).
    static bool isDangerType(std::string const& robotType);

    tools::DataCollector& collector() { return collector_; }
    tools::SpeedControl& speedControl() { return speed_; }
    UsbDevWatchDog& usbWatchDog() { return usb_; }
    TaskBuff<stMapChangeTask>& mapChanges() { return map_changes_; }
    MapServices& maps() { return *maps_; }
    QString downloadFolder() const { return download_folder_; }
    stRobotConfig const& robotConfig() const { return config_; }

private:
    void check_watch_dog();
    void check_path_exception();
    void jump_task_exception();
    void send(ModuleWatchChecks::Output const& output);

    stRobotConfig config_;
    WatchDog watchdog_;
    ModuleWatchChecks checks_;
    UsbDevWatchDog usb_;
    AbilityParams ability_;
    tools::SpeedControl speed_;
    tools::DataCollector collector_;
    common::thread::Timer* cycle_timer_ = nullptr;
    common::thread::Timer* server_map_timer_ = nullptr;
    algo::AtomDataBufferRW<algo::orientedpoint<double, double>> latest_pose_;
    TaskBuff<stMapChangeTask> map_changes_;
    algo::AtomDataBufferRW<std::string> current_map_;
    controller::MiddleConf middle_;
    int fleet_map_id_ = -1;
    QThread* cycle_thread_ = nullptr;
    QThread* download_thread_ = nullptr;
    QThread* update_thread_ = nullptr;
    QString download_folder_;
    QString vision_map_folder_;
    std::atomic<int> threads_done_{0};  // threads whose finishing work has run
    std::unique_ptr<MapServices> maps_;  // map switching and the server map check
};

}  // namespace application
