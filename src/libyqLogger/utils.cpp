#include "libyqLogger/utils.h"

#include <cstdio>
#include <ctime>

namespace logger {

std::string timestamp_2_str_msecond(std::int64_t ms, int type) {
    // Floor division keeps times before 1970 on the right second.
    std::int64_t secs = ms / 1000;
    int millis = static_cast<int>(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        secs -= 1;
    }
    std::time_t const t = static_cast<std::time_t>(secs);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    switch (type) {
        case 1:
            std::snprintf(buf, sizeof buf, "%d_%02d_%02d_%02d_%02d_%02d_%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
            break;
        case 2:
            std::snprintf(buf, sizeof buf, "%d-%02d-%02d-%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
            break;
        default:
            std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
            break;
    }
    return buf;
}

std::string clockText(std::int64_t ms) {
    std::string const full = timestamp_2_str_msecond(ms, 0);
    return full.size() > 11 ? full.substr(11, 13) : std::string();
}

std::string threadIdText(std::uint64_t id) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(id));
    return buf;
}

std::string logMessage(std::int64_t ms, std::uint64_t threadId, std::string const& text) {
    std::string message;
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
