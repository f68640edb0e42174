#pragma once
// Text helpers of the logging service: time and thread-id formatting and the message handed to log4cpp.
// The time text comes from the common library in the host (common::timestamp_2_str_msecond).

#include <cstdint>
#include <string>

namespace logger {

// "HH:MM:SS.mmm" of ms (since the Unix epoch) in local time: characters 11 to 23 of the common
// library's type-0 time text.
std::string clockText(std::int64_t ms);

// Lower-case hexadecimal, no prefix, no leading zeros ("0" for 0).
std::string threadIdText(std::uint64_t id);

// " [" time "] " " [" thread id "] " text: the message written to log4cpp for one line.
std::string logMessage(std::int64_t ms, std::uint64_t threadId, std::string const& text);

}  // namespace logger
