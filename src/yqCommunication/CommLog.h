#pragma once
// The log function of the communication module: one line to the logging service under the category
// "comm". Keeps no state; any thread. A line logged while no module "Logger" is loaded is lost.

#include <string>

#include "yqCommon/log_level.h"

namespace comm {

void commLog(common::LogLevel level, std::string const& text);

}  // namespace comm
