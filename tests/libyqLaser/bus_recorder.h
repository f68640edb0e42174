#pragma once
// Recording modules on the real bus for the lidar tests: "Logger" (keeps the log lines) and
// "LaserRecorder" (keeps what the lidar module publishes and asks of the robot application: "laser",
// "pcloud", "origin_laser", "complete_laser", "DB_Save_Data", "feed_dog", "add_to_watcher",
// "exception", "set::data_pool"). Both are created through the framework's in-memory factory and loaded by the test
// environment once for the whole program. Every accessor copies under one mutex; lists are capped.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/foundation/laser_data.h"
#include "algo/foundation/laser_item.h"
#include "algo/foundation/point_cloud_item.h"
#include "kit/log_recorder.h"
#include "kit/test_wait.h"

namespace lasertest {

using LogLine = testkit::LogLine;

struct Saved {
    std::string key;
    std::string value;
    bool flag = false;
};

struct Cloud {
    int location = 0;
    std::uint64_t timestamp = 0;
    std::vector<std::array<float, 3>> points;
    std::uint32_t width = 0, height = 0;
    bool dense = false;
};

// Loads "Logger" and "LaserRecorder" into the framework (once) and empties every list.
void installRecorders();
void clearRecorded();

std::vector<std::shared_ptr<algo::LaserItem>> scans();
// Number of the recorded scans that came from one lidar location.
std::size_t scansOf(int location);
std::vector<std::shared_ptr<algo::LaserItem>> completeScans();
std::vector<Cloud> clouds();
std::vector<algo::LaserData> raws();
std::vector<Saved> saved();
std::vector<std::string> fed();
std::vector<std::pair<std::string, int>> watchers();
std::vector<std::pair<int, int>> exceptions();
// (key, value) pairs of "set::data_pool".
std::vector<std::pair<std::string, std::string>> dataPool();
std::vector<LogLine> logs();

// True when some log line of the category "laser" equals text.
bool hasLog(std::string const& text);
// True when some log line of the category "laser" begins with prefix.
bool hasLogPrefix(std::string const& prefix);

using testkit::waitUntil;

}  // namespace lasertest
