#pragma once
// The robot's log for the map files' code: the logging service's category "Platform", reached over the
// bus. Every module that links the map files (the resident module, localization, the driver) logs the
// same way, whichever copy of this code it holds.

#include <string>

#include "yqCommon/log_level.h"

namespace mapfiles {

// Writes one line to the robot's log; where no logging service is loaded (a tool, a test without one)
// the line goes nowhere. Any thread.
void logToRobot(common::LogLevel level, std::string const& text);

}  // namespace mapfiles
