#pragma once
// Helpers of the robot application tests: one Qt application for the process and a recording module
// on the real bus that stands in for the peers of the robot application (logger, data center, driver,
// display) and answers the getters the robot application asks.

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommon/log_level.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"
#include "yqCommon/stRobotBase.h"

namespace robottest {

// Records every call it receives as one text ("task 213", "exception_all 1,1", "log 3 <text>", ...).
// Loaded under the name "Logger" so that the robot application's log lines reach it as well.
class Recorder : public framework::ModuleImpl {
public:
    explicit Recorder(QString const& name);
    int initialize() override { return 0; }
    void uninitialize() override {}

    // Every recorded text, in arrival order; take() empties the list.
    std::vector<std::string> take();
    std::vector<std::string> peek();
    // The recorded texts that begin with prefix, in order (the list is kept).
    std::vector<std::string> with(std::string const& prefix);
    std::vector<stRobotBase> takeRecords();

    // Answers of the getters; with serves_getters false the recorder leaves the answers to others.
    std::atomic<bool> serves_getters{true};
    std::map<int, int> exception_map;
    bool hard_inactive = false;
    // The data center: -1 not loaded (no answer), else the result code while not ready (2) or ready.
    std::atomic<bool> db_answers{true};
    std::atomic<bool> db_ready{true};
    std::atomic<bool> db_drops_writes{false};
    // Run inside the "exception_all" handler, on the reporting thread (for re-entrant calls).
    std::function<void(int, int)> on_all;
    std::map<std::string, std::string> db;

private:
    void add(std::string const& text);
    void on_log(std::string const& category, common::LogLevel level, std::string const& text);
    void on_task(stTask const& task);
    void on_exception(int module, int code);
    void on_exception_all(int module, int code);
    void on_liftup(int value);
    void on_level(int level);
    void on_description(std::vector<std::string> const& names);
    void on_base_info(stRobotBase const& record);
    void on_control_speed(algo::RobotSpeed const& speed);
    void on_rotate_speed(algo::RobotSpeed const& speed);
    void on_robot_inactive(bool value);
    void on_temporary_stop(bool stop, bool& handled);
    void on_data_pool(std::string const& key, std::string const& value);
    void on_get_exception_map(std::map<int, int>& out);
    void on_get_hard_inactive(bool& value);
    void on_db_get(std::string key, std::string& value, int& result);
    void on_db_save(std::string key, std::string value, bool persist);
    void on_uuid(std::string const& value);
    void on_shape(algo::RobotShapeRect const& shape);
    void on_log_params_path(std::string const& path);
    void on_send_notice(std::string const& kind, std::string const& body);

    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<stRobotBase> records_;
};

// Loads a Recorder named "Logger" through the in-memory factory (unloading any module of that name).
Recorder* loadRecorder();
// Unloads every module, residents included.
void unloadEverything();

}  // namespace robottest
