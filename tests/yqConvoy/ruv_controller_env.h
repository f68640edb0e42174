#pragma once
// What the dispatch controller's tests share: the task executor stand-in (libyqConvoyExecutor.so,
// loaded once per process) and its recorded lines, and the robot-table probe: an in-memory module
// "ConvoyRobotTables" answering "get::exception_map" with a table the test sets, recording "exception"
// calls and answering "DB_Get_Data" with a result the test sets. A fixture resets the process-wide
// task state, the log and both stand-ins, and builds a controller bound to a recording node.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/recording_node.h"
#include "yqConvoy/RUVController/RUVController.h"

namespace ruvcontrollertest {

// Loads the executor stand-in when it is not loaded; forgets its lines.
void resetExecutor();
std::vector<std::string> executorLines();
// The executor's lines that begin with `prefix`.
std::vector<std::string> executorLinesStartingWith(std::string const& prefix);
// The robot tasks the executor received, whole, in order.
std::vector<rcs::RobotTask> executorTasks();

// Loads the table probe (once per process) and resets it: an empty table, no "exception" calls, the
// data-center answer (result 1, value "0").
void resetTables();
void setExceptionTable(std::map<int, int> const& table);
std::vector<std::string> exceptionCalls();  // "module code", in call order
// The "set::logical_material" ("material <id> <direction>"), "set::shelf_info" ("shelf <code>") and
// "task" ("task <first two characters of the id> <command> <sub-command>") calls the probe received,
// in call order.
std::vector<std::string> podCalls();
// The last value the probe received for `key` on "set::data_pool" ("<none>" before any).
std::string dataPoolValue(std::string const& key);
void setDataCenterAnswer(int result, std::string const& value);

// Resets RuvTaskState's flags (the recorded task stays: it only changes with a different action JSON).
void resetTaskState();

// A controller of the given vehicle kind bound to its own recording node, with the log, the executor
// and the tables reset.
struct Bench {
    explicit Bench(std::int32_t vehicleKind = 0, bool bindNode = true);
    ~Bench();
    testkit::RecordingNode node;
    std::unique_ptr<convoy::RUVController> controller;
};

// The messages of the "Convoy" lines logged by `function` (after "[function:line]: ").
std::vector<std::string> messagesOf(std::string const& function);
bool logged(std::string const& message);

}  // namespace ruvcontrollertest
