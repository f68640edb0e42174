/*
 * Builds the text of one log line from its parts: logMessage() takes its time and thread-id fields
 * from the other two functions, which keep no state.
 */
#include "libyqLogger/utils.h"

#include "yqCommon/time_utils.h"

#include <cstdio>

namespace logger {

std::string clockText(std::int64_t ms) {
    std::string const full = common::timestamp_2_str_msecond(static_cast<unsigned long>(ms), 0);
    return full.size() > 11 ? full.substr(11, 13) : std::string();
}

std::string threadIdText(std::uint64_t id) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(id));
    return buf;
}

std::string logMessage(std::int64_t ms, std::uint64_t threadId, std::string const& text) {
    std::string message;
    // Brackets, spaces, time and at most 16 hex digits fit in the 48 extra characters.
    message.reserve(text.size() + 48);
    message += " [";
    message += clockText(ms);
    message += "] ";
    message += " [";
    message += threadIdText(threadId);
    message += "] ";
    message += text;
    return message;
}

}  // namespace logger
