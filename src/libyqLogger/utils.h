#pragma once
// Text helpers of the logging service: time and thread-id formatting and the message handed to log4cpp.

#include <cstdint>
#include <string>

namespace logger {

// Local time of ms (ms since the Unix epoch). type 0: "%d-%02d-%02d %02d:%02d:%02d.%03d",
// type 1: "%d_%02d_%02d_%02d_%02d_%02d_%03d", type 2: "%d-%02d-%02d-%02d-%02d-%02d"; any other type
// gives type 0.
std::string timestamp_2_str_msecond(std::int64_t ms, int type);

// "HH:MM:SS.mmm" of ms in local time.
std::string clockText(std::int64_t ms);

// Lower-case hexadecimal, no prefix, no leading zeros ("0" for 0).
std::string threadIdText(std::uint64_t id);

// " [" time "] " " [" thread id "] " text: the message written to log4cpp for one line.
std::string logMessage(std::int64_t ms, std::uint64_t threadId, std::string const& text);

}  // namespace logger
