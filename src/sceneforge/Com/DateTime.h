#pragma once
// Wall-clock time of the utility library Com, in signed 64-bit milliseconds since the Unix epoch, and
// the date and time texts built from it.
//
// getTimestamp() reads CLOCK_REALTIME unless a program installed another clock source with
// setClockSource(): the localization SDK installs its own clock there, so every reader of "now" in the
// SDK (the visual-localization receivers included) follows the clock that tests and log replays step.
// The texts of toDateTime, getDateTime, getTime, getPrevDate and getDate are in the fixed zone UTC+8,
// whatever the machine's zone; getCoarseTime and parseDateTime use the machine's local zone.
//
// Threading: any thread; the clock source is swapped atomically and time is broken down with the
// reentrant conversions.

#include <cstdint>
#include <string>

namespace Com {

class DateTime {
public:
    using ClockSource = int64_t (*)();

    // Milliseconds since the epoch: seconds × 1000 + nanoseconds ÷ 1 000 000, truncated.
    static int64_t getTimestamp();
    // Installs the clock getTimestamp() reads; null restores CLOCK_REALTIME.
    static void setClockSource(ClockSource source);

    // Calendar time in whole seconds × 1000.
    static int64_t getCoarseTimestamp();
    // The current local time formatted by strftime; an empty text when the result would exceed 63
    // characters.
    static std::string getCoarseTime(char const* format);
    // −1 for a text shorter than 10 characters; otherwise the local time strptime fills from the text
    // (fields it did not reach stay zero), converted by mktime, × 1000: −1000 when mktime fails. A text
    // that does not match the format is not detected.
    static int64_t parseDateTime(std::string const& text, std::string const& format);
    // "YYYY-MM-DD hh:mm:ss.mmm" of ms in UTC+8 (toDateTime(0) is "1970-01-01 08:00:00.000"). Years past
    // 9999 give the longer text; a time the platform cannot break down gives an empty text.
    static std::string toDateTime(int64_t ms);
    // toDateTime(getTimestamp()).
    static std::string getDateTime();
    // "hh:mm:ss.mmm" of now in UTC+8.
    static std::string getTime();
    // "YYYY-MM-DD": the UTC+8 date `days` days before now (negative days: after). The offset is
    // computed in 64 bits, so any day count works.
    static std::string getPrevDate(int days);
    // getPrevDate(0).
    static std::string getDate();
};

}  // namespace Com
