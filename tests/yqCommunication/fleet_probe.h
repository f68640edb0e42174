#pragma once
// The module "FleetProbe" of the fleet and warehouse link tests: records every "task" and
// "robot_message" it hears, and as text events "local_task <id> <command>", "control_speed <vx>",
// "position_setter <x>", "set::shape <front>", "set::logical_material <a> <b>", "wcs_status <a> <b>".
// A task hook, when set, runs inside the "task" handler on the calling thread.
// installFleetProbe() loads it once (after installCommSeams); the lists are guarded by one mutex.

#include <functional>
#include <string>
#include <vector>

#include "yqCommon/stTask.h"
#include "yqCommunication/RCSRecords.h"

namespace commtest {

void installFleetProbe();
void clearFleetProbe();
std::vector<stTask> tasks();
std::vector<rcs::RobotMessage> robotMessages();
std::vector<stTask> localTasks();
std::vector<std::string> events();
void setTaskHook(std::function<void(stTask const&)> hook);

}  // namespace commtest
