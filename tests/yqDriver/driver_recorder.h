#pragma once
// The driver tests' peers on the in-process bus: the log recorder as "Logger" and a recording module
// "DrvRecorder" that keeps what the driver publishes ("odometry", "feed_dog", "add_to_watcher",
// "set::data_pool") and plays the data center for the key "autoReloc".

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommon/stTask.h"

namespace drivertest {

// Loads both modules once per program and clears what they recorded.
void installRecorders();
void clearRecorded();

std::vector<algo::RobotState> odometry();
std::vector<std::string> fed();
std::vector<std::pair<std::string, int>> watchers();
std::vector<std::pair<std::string, std::string>> dataPool();
int storedPoseReads();
std::vector<stTask> tasks();
// Runs on the broadcasting thread for every "task" the recorder receives (after recording it); empty: none.
void setTaskHook(std::function<void(stTask const&)> hook);
// The data center's answer to "DB_Get_Data"("autoReloc"): result 0 leaves the call unanswered.
void setStoredPose(int result, std::string const& value);

// Log lines of the category "driver" that contain `part`.
int driverLogLines(std::string const& part);
bool driverLogged(std::string const& part);

}  // namespace drivertest
