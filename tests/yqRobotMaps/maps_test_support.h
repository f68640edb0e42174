#pragma once
// Helpers of the map tests: one Qt application for the process, and a recording module on the real bus
// that stands in for every receiver of the map broadcasts (localization, default task, fleet-server
// handler) and for the logging service.

#include <QString>

#include <mutex>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommon/LocationStatus.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/log_level.h"
#include "yqFramework/ModuleImpl.h"

namespace mapstest {

// Records every map broadcast as one text: "map_ready 1", "map_info 4 hot=0", "change_map hall",
// "location_flag 0", "initial_pose 1 2 0", "task_result 14 0 id", "map_id hall", "log 2 <text>".
class MapRecorder : public framework::ModuleImpl {
public:
    explicit MapRecorder(QString const& name);
    int initialize() override { return 0; }
    void uninitialize() override {}

    std::vector<std::string> take();
    // Recorded texts without the log lines.
    std::vector<std::string> broadcasts();
    // True when some log line holds `part`.
    bool logged(std::string const& part);
    std::vector<VosVariant> lastLayers();

private:
    void add(std::string const& text);
    void on_log(std::string const& category, common::LogLevel level, std::string const& text);
    void on_map_ready(int value);
    void on_map_info(std::vector<VosVariant> const& layers, bool hot);
    void on_change_map(std::string const& name);
    void on_location_flag(common::emLocationStatus const& status);
    void on_initial_pose(algo::RobotState const& state);
    void on_task_result(int kind, int result, std::string const& id);
    void on_map_id(std::string const& name);

    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<VosVariant> layers_;
};

// Loads a MapRecorder named "Logger" through the in-memory factory (unloading any module of that name).
MapRecorder* loadRecorder();
void unloadEverything();

}  // namespace mapstest
