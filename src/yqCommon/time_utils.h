#pragma once
// Wall-clock time stamps and their local-time texts. All functions are thread-safe.

#include <cstdint>
#include <string>

#include "yqFramework/framework_export.h"

namespace common {

// Wall-clock milliseconds since 1970-01-01 UTC (seconds * 1000 + microseconds / 1000).
YQ_FRAMEWORK_API uint64_t get_cur_ts();

// Wall-clock microseconds since 1970-01-01 UTC.
YQ_FRAMEWORK_API uint64_t get_cur_timestamp_usec();

// `ms` (milliseconds since the epoch) as local time:
//   type 0 "2024-03-05 07:08:09.123", type 1 "2024_03_05_07_08_09_123",
//   type 2 "2024-03-05-07-08-09" (no milliseconds); any other type gives an empty text.
YQ_FRAMEWORK_API std::string timestamp_2_str_msecond(unsigned long ms, int type);

// The local time of day of `ms` as "07:08:09.123".
YQ_FRAMEWORK_API std::string ts_2_str_msec_daily(unsigned long ms);

}  // namespace common
