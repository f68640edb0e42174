#pragma once
// Log lines of the data center. The store classes know nothing of the bus: they write through one
// process-wide sink that the module sets (it forwards to the logging service under the category
// "Crate") and that tests may set to capture lines. Some lines are also echoed on standard output,
// plain or coloured, as operators of the robot expect them on the console.

#include <functional>
#include <string>

#include "yqCommon/log_level.h"

namespace Crate {

// The logging service's levels under the names the store uses.
constexpr common::LogLevel kDebug = common::debug;
constexpr common::LogLevel kInfo = common::info;
constexpr common::LogLevel kWarn = common::warn;
constexpr common::LogLevel kError = common::error;

// How a line is echoed on standard output besides going to the sink.
enum class Echo { None, Plain, Red, Blue };

using LogSink = std::function<void(int level, std::string const& text)>;

// Replaces the process-wide sink; an empty function drops lines (the default). Thread-safe; a line
// being written while the sink changes goes to the old or the new sink, never to a destroyed one.
void SetLogSink(LogSink sink);

// True while a sink is set; hot paths check it before building a line nobody would receive.
bool LogEnabled();

// Sends text to the sink (when one is set) and echoes it on standard output as asked. Thread-safe.
void Log(int level, std::string const& text, Echo echo = Echo::None);

// Echo only, not logged (a few lines of the store go to the console alone).
void Print(std::string const& text);

}  // namespace Crate
