#pragma once
// Recording modules on the real bus for the localization tests: "Logger" (keeps the log lines) and
// "LocRecorder" (keeps what the localization module and its worker publish: "exception",
// "add_to_watcher", "loc_state", "feed_dog", "location_flag", "task_result", "reloc_task_failed",
// "loc_init_success", "loc_info", "change_loc_mode", "task", "DB_Save_Data", and the "DB_Get_Data" requests,
// which it answers as setDbAnswer says). Created through the framework's in-memory factory and loaded
// once for the whole program. Every accessor copies under one mutex.

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "algo/foundation/robot_pose_with_cov.h"
#include "algo/foundation/utils.h"
#include "kit/log_recorder.h"
#include "kit/sim_map.h"
#include "kit/test_wait.h"
#include "yqCommon/stTask.h"

namespace loctest {

using LogLine = testkit::LogLine;

void installRecorders();
void clearRecorded();

// "DB_Get_Data" for "autoReloc": result 0 leaves the call unanswered.
void setDbAnswer(int result, std::string const& value);

std::vector<std::pair<int, int>> exceptions();
std::vector<std::pair<std::string, int>> watchers();
std::vector<algo::RobotState> states();
std::vector<std::string> fed();
std::vector<int> locationFlags();
std::vector<std::tuple<int, int, std::string>> taskResults();
std::vector<int> relocFailed();
std::vector<std::pair<int, std::string>> initSuccess();
std::vector<std::pair<int, int>> locInfos();
std::vector<std::pair<int, algo::orientedpoint<double, double>>> modeRequests();
std::vector<std::pair<std::string, std::string>> saved();
// "task" calls, and the names of the published calls in the order they came.
std::vector<stTask> tasks();
std::vector<std::string> order();
int dbRequests();
std::vector<LogLine> logs();

// Log lines of a category, and whether one equals text or begins with prefix.
std::vector<std::string> logTexts(std::string const& category);
bool hasLog(std::string const& category, std::string const& text);
int countLogPrefix(std::string const& category, std::string const& prefix);

// A relocation task (command 1) among `candidates` (by default one at the origin), naming the mode
// `changeLocType` (-1: none), and a plate-map generation task (command 1600).
stTask relocationTask(std::string const& id,
                      std::vector<algo::RobotPoseWithCov> const& candidates = {algo::RobotPoseWithCov()},
                      int changeLocType = -1);
stTask plateTask(std::string const& id);

// Hands the module a map over "map_info" as the map manager broadcasts it: points, occupancy and trust
// grids; the points are the grid's occupied cells unless given.
void sendMap(testkit::OccupancyGrid const& grid, std::vector<testkit::Vec2> const& mapPoints = {});

// Moves TestWorker's clock past the worker's cycle spacing and hands the module one odometry record and
// a one-point scan stamped with it, over the bus.
void feedOneCycle();

using testkit::waitUntil;

}  // namespace loctest
