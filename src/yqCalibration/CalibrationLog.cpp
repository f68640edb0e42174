// Log lines, clock and rate limit of the calibration.

#include "yqCalibration/CalibrationLog.h"

#include <cstdio>
#include <mutex>

#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"

namespace calibration {
namespace {

// Sends calibration text to the logging service, echoes it to standard output on request, and
// supplies the time that LogLimiter measures with. The replaceable clock and its mutex are
// function-local statics, so each is built at first use and no order of static initialization
// matters.
std::mutex& CalibClockMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<std::uint64_t()>& CalibClockSlot() {
    static std::function<std::uint64_t()> clock;
    return clock;
}

}  // namespace

void CalibLog(common::LogLevel level, std::string const& text, Echo echo) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), "log", std::string(kLogCategory), level,
                                       text);
    switch (echo) {
        case Echo::kNone:
            return;
        case Echo::kPlain:
            std::printf("%s\n", text.c_str());
            break;
        case Echo::kRed:
            std::printf("\33[31m%s\33[0m\n", text.c_str());
            break;
        case Echo::kBlue:
            std::printf("\33[34m%s\33[0m\n", text.c_str());
            break;
    }
    std::fflush(stdout);
}

std::uint64_t CalibNowMs() {
    std::function<std::uint64_t()> clock;
    {
        // The clock is copied under the lock and called outside it, so a slow clock holds up no
        // other reader and one that calls back into these functions cannot deadlock.
        std::lock_guard<std::mutex> lock(CalibClockMutex());
        clock = CalibClockSlot();
    }
    return clock ? clock() : common::get_cur_ts();
}

void SetCalibrationClock(std::function<std::uint64_t()> clock) {
    std::lock_guard<std::mutex> lock(CalibClockMutex());
    CalibClockSlot() = std::move(clock);
}

bool LogLimiter::Allow() {
    std::uint64_t const now = CalibNowMs();
    // With an interval of 1000 and a last line at 5000, 5999 is refused and 6000 passes; a refused
    // call leaves last_ms_ alone.
    if (any_ && now - last_ms_ < interval_ms_) return false;
    any_ = true;
    last_ms_ = now;
    return true;
}

}  // namespace calibration
