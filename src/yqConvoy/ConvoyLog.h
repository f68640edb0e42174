#pragma once
// Log lines of the customer dispatch module: every line goes to the logging service (module "Logger",
// name "log") under the category "Convoy". Lines of the configuration object and its section parsers
// read "[Config::<function>:<line>]: <message>", those of the protocol node "[<function>:<line>]: <message>",
// where <line> is the source line of the log statement.
// Keeps no state; any thread. A line logged while no module "Logger" is loaded is lost.

#include <string>

#include "yqCommon/log_level.h"

namespace convoy {

inline constexpr char kLogCategory[] = "Convoy";
inline constexpr char kTaskLogCategory[] = "RuvTasks";

// Sends "[Config::" + function + ":" + line + "]: " + message. `signature` is the calling function's
// full signature text (__PRETTY_FUNCTION__), carried by the bus call's sender.
void configLog(common::LogLevel level, char const* signature, char const* function, int line,
               std::string const& message);

// Sends "[" + function + ":" + line + "]: " + message (the protocol node's form; a lambda's function is
// "operator()", a constructor's the class name).
void nodeLog(common::LogLevel level, char const* signature, char const* function, int line, std::string const& message);

// A received or made task, at info level: "[Task]: " + message to "Convoy" and "[RCS Task]: " + message
// to "RuvTasks", with no function prefix.
void taskLog(char const* signature, std::string const& message);

// The state report of one report tick, at info level: "[Robot State]: " + message to "Convoy" and
// "[Agv Report]: " + message to "RuvTasks", with no function prefix.
void reportLog(char const* signature, std::string const& message);

}  // namespace convoy
