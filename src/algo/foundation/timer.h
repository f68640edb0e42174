#pragma once
// Wall-clock functions and stopwatches: the current local time with microsecond resolution, a
// broken-down calendar time, the stopwatch `Timer`, and a process-wide table of named stopwatches
// driven by tic/toc for timing code in debug output.
//
// Threading: tic, toc and tictoc may be called from any thread; the one mutex g_mtx_timemap serialises
// them (held for the whole call, printing included), so two threads using one name share a stopwatch.
// A Timer outside the table has no lock and belongs to one thread. The clock and text functions are
// thread-safe.

#include <ctime>
#include <cstdint>
#include <map>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/mutex.hpp>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/tic_toc.h"

YQ_ALGO_BEGIN

// The library's plain, non-recursive mutex.
using CMutex = boost::mutex;

// Broken-down calendar time: the fields of `tm` in its order, then the microseconds within the second.
struct DateTime : public std::tm {
    int32_t usec;

    // Leaves every field unset.
    DateTime() {}
    DateTime(std::tm const& t, int usec_) : std::tm(t), usec(usec_) {}
    // Breaks a time point down as boost::posix_time::to_tm does (daylight-saving flag -1); a special
    // time point (not-a-date-time, infinities) raises std::out_of_range.
    explicit DateTime(boost::posix_time::ptime const& t);
};

// The current local time, microsecond resolution.
boost::posix_time::ptime getCurSysTime();
DateTime getCurSysDateTime();
// The current local time as text: ISO extended form ("2024-03-07T09:05:02.500000") with true, the simple
// form ("2024-Mar-07 09:05:02.500000") with false; a fraction of exactly zero is left out.
std::string getCurTimeStr(bool isoFormat);
// Microseconds within the second (0..999999).
int getMicrosec(boost::posix_time::ptime const& t);
// Time of day in microseconds modulo 1000 (0..999): the microseconds within the current millisecond.
int getMilisec(boost::posix_time::ptime const& t);

// A stopwatch: start() and stop() stamp the clock; the getters give stop - start and do not stop it.
// The results pass through single precision (about seven significant digits); a timer that was never
// started or never stopped gives 2^63 microseconds expressed in the unit.
class Timer {
public:
    void start();
    void stop();
    double getUsecTime() const;
    double getMsecTime() const;
    double getSecTime() const;
    // Start becomes not-a-date-time; isReset() is true until the next start().
    void Reset();
    bool isReset() const;
    // Stops the stopwatch and returns getMsecTime().
    double getMsecElapsed();

    boost::posix_time::ptime startTime;  // not-a-date-time until set
    boost::posix_time::ptime stopTime;
};

// Named stopwatches, guarded by g_mtx_timemap; tic, toc and tictoc (tic_toc.h) drive them.
extern std::map<std::string, Timer> g_TimeMap;
extern CMutex g_mtx_timemap;

YQ_ALGO_END
