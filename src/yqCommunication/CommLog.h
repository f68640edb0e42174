#pragma once
// The log function of the communication module: one line to the logging service under the category
// "comm". Keeps no state; any thread. A line logged while no module "Logger" is loaded is lost.

#include <string>

#include "yqCommon/LogThrottle.h"
#include "yqCommon/log_level.h"

namespace comm {

void commLog(common::LogLevel level, std::string const& text);

// A line of a class a peer can repeat at will (one per frame or read): true when `throttle` lets it
// through at the steady clock's time, with " (<n> more like it since the last one)" appended to text
// when it held some back; false when the line is to be left out.
bool passLimited(common::LogThrottle& throttle, std::string& text);

// commLog of a line that passLimited lets through.
void commLogLimited(common::LogThrottle& throttle, common::LogLevel level, std::string text);

// The rate limit of a per-frame line class of a peer: its first 10 lines, then one every 5 s.
inline constexpr std::int64_t kPeerLineIntervalMs = 5000;
inline constexpr int kPeerLineBurst = 10;

}  // namespace comm
