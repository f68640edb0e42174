// The SDK localizers' shared time functions and log bundle.
#include "algorithm/localizer_frame.h"

#include "algorithm/sdk_names.h"
#include "basis/sdk_clock.h"

namespace localizer {

uint64_t getTimeMilli() { return sdk::getTimeMilli(); }

std::string getTimeStr(unsigned long ms) { return sdk::time_str_daily(ms); }

common::CommonLogFunctions makeLogFunctions(sdk::AlgorithmInterface const& owner, std::string const& category) {
    common::CommonLogFunctions f;
    f.name = category;
    // The category comes from each call and not from f.name, so an object holding the bundle may
    // log under a category other than the one given here. Only the sender, owner, is fixed, and it
    // is held by reference.
    f.log = [&owner](std::string const& cat, common::LogLevel level, std::string const& text) {
        send(owner, name::log, cat, level, text);
    };
    f.get_time_milli = [] { return getTimeMilli(); };
    f.get_time_str = [](uint64_t ms) { return getTimeStr(static_cast<unsigned long>(ms)); };
    return f;
}

}  // namespace localizer
