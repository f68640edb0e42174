#pragma once
// Wall-clock time of the utility library Com, in signed 64-bit milliseconds since the Unix epoch.
//
// getTimestamp() reads CLOCK_REALTIME unless a program installed another clock source with
// setClockSource(): the localization SDK installs its own clock there, so every reader of "now" in the
// SDK (the visual-localization receivers included) follows the clock that tests and log replays step.
//
// Threading: any thread; the clock source is swapped atomically.

#include <cstdint>

namespace Com {

class DateTime {
public:
    using ClockSource = int64_t (*)();

    // Milliseconds since the epoch: seconds × 1000 + nanoseconds ÷ 1 000 000, truncated.
    static int64_t getTimestamp();
    // Installs the clock getTimestamp() reads; null restores CLOCK_REALTIME.
    static void setClockSource(ClockSource source);
};

}  // namespace Com
