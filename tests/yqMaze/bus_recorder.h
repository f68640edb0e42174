#pragma once
// An in-process module that records the bus names the Maze module calls on other modules, and answers
// the data center's "DB_Get_Data" from a script.

#include <QString>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/foundation/utils.h"
#include "params_parser/LocalizationParams.h"
#include "yqCommon/LocationStatus.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/stTask.h"
#include "yqCommon/stTaskResult.h"
#include "yqFramework/ModuleImpl.h"

namespace mazetest {

struct Result {
    int command, result;
    std::string id;
    bool operator==(Result const& o) const { return command == o.command && result == o.result && id == o.id; }
};

struct BusLog {
    std::mutex mutex;
    std::vector<algo::RobotState> poses;
    std::vector<int> flags;
    // For each flag, how many poses had come before it: the module sends a good result's pose and then
    // its "location_flag", so flag k with flag_after_poses[k] = n follows pose n - 1.
    std::vector<std::size_t> flag_after_poses;
    std::vector<Result> results;
    std::vector<stTaskResult> result_records;
    std::vector<std::string> fed;
    std::vector<std::pair<std::string, int>> watched;
    std::vector<std::pair<int, int>> exceptions;
    std::vector<std::pair<int, int>> latches;
    std::vector<std::pair<std::string, std::string>> pool;
    std::vector<stTask> tasks;
    std::vector<QRDetectorResult> detections;
    std::vector<std::pair<std::string, std::string>> saved;
    // "DB_Get_Data": answered with these (status, value) in turn, the last one repeated; none: no answer.
    std::vector<std::pair<int, std::string>> db_answers;
    int db_reads{0};

    void reset();
    std::string poolValue(std::string const& key);
};

BusLog& bus();

// Registers "BusRecorder" and "ResultRecorder" with the resident factory (once).
void registerBusRecorders();

// The "Localization" section of the sample site's robot: the test kit's laser parameters, the laser
// source, one lidar at location 1 whose scans come in the robot frame (mounted at the centre).
tagRobotLocalizationParams siteLocalizationParams();

}  // namespace mazetest
