#pragma once
// common::CommonCbFunctions: the callback bundle through which the localization module's algorithm
// classes log and read the clock without depending on the module framework. A consumer calls a field
// only when it is set. A plain value; the functions must accept calls from the consumer's thread.

#include <cstdint>
#include <string>

#include "yqCommon/log_level.h"

namespace common {

struct CommonCbFunctions {
    std::string log_tag;  // category of every line logged through the bundle
    void (*logout_proc)(std::string const& category, LogLevel level, char const* data, int length){nullptr};
    void (*logout_str_proc)(std::string const& category, LogLevel level, std::string const& text){nullptr};
    uint64_t (*cur_ts_proc)(){nullptr};                  // ms since the epoch
    std::string (*ts_2_str_proc)(unsigned long ms){nullptr};  // "hh:mm:ss.mmm" of a ms time
};

}  // namespace common
