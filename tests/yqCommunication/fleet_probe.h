#pragma once
// The module "FleetProbe" of the fleet-link tests: records every "task" and "robot_message" it hears.
// installFleetProbe() loads it once (after installCommSeams); the lists are guarded by one mutex.

#include <vector>

#include "yqCommon/stTask.h"
#include "yqCommunication/RCSRecords.h"

namespace commtest {

void installFleetProbe();
void clearFleetProbe();
std::vector<stTask> tasks();
std::vector<rcs::RobotMessage> robotMessages();

}  // namespace commtest
