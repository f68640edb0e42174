#pragma once
// Log lines, clock and log-rate limit shared by the calibration module, its worker and every procedure.
//
// Lines go to the logging service (module "Logger", name "log") under the category "calibration";
// where a line is also shown on standard output, errors are printed red and warnings blue.
// The clock is the one source of "now" of the calibration: procedures, the motion routine and
// background jobs read it, so tests replace it and drive ticks instead of sleeping.
//
// Threading: every function may be called from any thread; SetCalibrationClock only while no
// calibration runs (tests set it before they start the worker).

#include <cstdint>
#include <functional>
#include <string>

#include "yqCommon/log_level.h"

namespace calibration {

inline constexpr char kLogCategory[] = "calibration";

enum class Echo { kNone, kPlain, kRed, kBlue };

// Sends text to the logging service and, by echo, prints it on standard output followed by a newline.
void CalibLog(common::LogLevel level, std::string const& text, Echo echo = Echo::kNone);

// Milliseconds of the calibration clock (by default the wall clock, common::get_cur_ts()).
std::uint64_t CalibNowMs();
// Replaces the clock; an empty function restores the wall clock.
void SetCalibrationClock(std::function<std::uint64_t()> clock);

// Lets a repeated line through at most once per interval of the calibration clock: Allow() is true
// for the first call and then again once interval_ms have passed since the last line let through.
class LogLimiter {
public:
    explicit LogLimiter(std::uint64_t interval_ms = 1000) : interval_ms_(interval_ms) {}
    bool Allow();

private:
    std::uint64_t interval_ms_;
    bool any_ = false;
    std::uint64_t last_ms_ = 0;
};

}  // namespace calibration
