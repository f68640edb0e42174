#pragma once
// The log callback bundle every localization filter copies in its constructor, and the helper through
// which the filters log.
//
// A filter logs with its copy's `name` as the category. The helper logMessage does nothing when the
// bundle has no `log` callback, so a filter (or a free utility logging through the library-wide
// bundle before any laser odometry has installed one) never fails because nobody listens.
//
// Threading: the bundle is a plain value; the callbacks are called on the calling filter's thread and
// must accept calls from several threads when several filters share one sink.

#include <cstdint>
#include <functional>
#include <string>

#include "yqCommon/log_level.h"

namespace common {

struct CommonLogFunctions {
    std::string name;
    // A slot no creator fills; kept so that bundles from other builds keep their layout.
    std::function<void(std::string const&)> reserved;
    std::function<void(std::string const& category, LogLevel level, std::string const& text)> log;
    std::function<uint64_t()> get_time_milli;
    std::function<std::string(uint64_t)> get_time_str;
    // Whether the sink keeps lines of a level; unset, it keeps every level. Filters format their
    // per-frame debug lines only when it does (a sink that drops them cost a frame about 9 % in
    // formatting alone).
    std::function<bool(LogLevel level)> enabled;
};

// Hands one finished message to the bundle's sink; no sink, no effect.
inline void logMessage(CommonLogFunctions const& f, LogLevel level, std::string const& text) {
    if (f.log) f.log(f.name, level, text);
}

// True when a line of this level would reach a sink that keeps it: worth formatting.
inline bool logEnabled(CommonLogFunctions const& f, LogLevel level) {
    return f.log && (!f.enabled || f.enabled(level));
}

}  // namespace common
