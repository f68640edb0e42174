#pragma once
// What every SDK localizer shares: the SDK time as the algorithm objects read it, and the log bundle a
// localizer hands to the algorithm objects it owns.

#include <cstdint>
#include <string>

#include "algo/localization/common_log_functions.h"

namespace sdk {
class AlgorithmInterface;
}

namespace localizer {

// Milliseconds since the epoch on the SDK clock (the wall clock on a robot, a stepped one in tests).
uint64_t getTimeMilli();
// The local time of day of ms with milliseconds, "HH:MM:SS.mmm".
std::string getTimeStr(unsigned long ms);

// The bundle for the algorithm objects of owner: the category as name, the log callback forwarding
// (category, level, text) to "log" with owner as the sender, and the two time functions above. The
// owner must outlive every object holding the bundle.
common::CommonLogFunctions makeLogFunctions(sdk::AlgorithmInterface const& owner, std::string const& category);

}  // namespace localizer
