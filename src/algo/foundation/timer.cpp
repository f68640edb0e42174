/*
 * Stamps the local clock, turns the difference of two stamps into seconds, milliseconds or
 * microseconds, and keeps named stopwatches in one shared map. tic creates or restarts an entry,
 * toc reads it and leaves it in place, and tictoc removes it on the closing call. Each of the
 * three locks the same non-recursive mutex for its whole body, so none of them may call another.
 */
#include "algo/foundation/timer.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <iostream>
#include <limits>

YQ_ALGO_BEGIN

std::map<std::string, Timer> g_TimeMap;
CMutex g_mtx_timemap;

DateTime::DateTime(boost::posix_time::ptime const& t) : std::tm(boost::posix_time::to_tm(t)), usec(getMicrosec(t))
{
}

boost::posix_time::ptime getCurSysTime()
{
    return boost::posix_time::microsec_clock::local_time();
}

DateTime getCurSysDateTime()
{
    return DateTime(getCurSysTime());
}

std::string getCurTimeStr(bool isoFormat)
{
    auto const now = getCurSysTime();
    return isoFormat ? boost::posix_time::to_iso_extended_string(now) : boost::posix_time::to_simple_string(now);
}

int getMicrosec(boost::posix_time::ptime const& t)
{
    // The modulo runs in 64 bits before the cast, since a day's 86,400,000,000 microseconds exceed
    // an int; 09:05:02.5 is 32,702,500,000, which leaves 500,000.
    return static_cast<int>(t.time_of_day().total_microseconds() % 1000000);
}

int getMilisec(boost::posix_time::ptime const& t)
{
    return static_cast<int>(t.time_of_day().total_microseconds() % 1000);
}

namespace {

// The interval in microseconds as a single-precision value; 2^63 when either stamp is unset.
float intervalUsec(boost::posix_time::ptime const& start, boost::posix_time::ptime const& stop)
{
    if (start.is_not_a_date_time() || stop.is_not_a_date_time()) {
        return 9223372036854775808.0f;
    }
    int64_t const us = (stop - start).total_microseconds();
    // A float holds integers exactly only up to 16,777,216, so beyond about 16.8 s single
    // microseconds are rounded away.
    return static_cast<float>(us);
}

}  // namespace

void Timer::start() { startTime = getCurSysTime(); }
void Timer::stop() { stopTime = getCurSysTime(); }

double Timer::getUsecTime() const { return static_cast<double>(intervalUsec(startTime, stopTime)); }
double Timer::getMsecTime() const { return static_cast<double>(intervalUsec(startTime, stopTime) / 1000.0f); }
double Timer::getSecTime() const { return static_cast<double>(intervalUsec(startTime, stopTime) / 1000000.0f); }

// The stop stamp stays, but the unset start alone makes the getters return the 2^63 value.
void Timer::Reset() { startTime = boost::posix_time::ptime(boost::posix_time::not_a_date_time); }

bool Timer::isReset() const { return startTime.is_not_a_date_time(); }

// The start stamp is kept, so repeated calls each measure from the same start.
double Timer::getMsecElapsed() {
    stop();
    return getMsecTime();
}

void tic(std::string const& name)
{
    boost::mutex::scoped_lock lock(g_mtx_timemap);
    g_TimeMap[name].start();
}

double toc(std::string const& name, int unit, bool print)
{
    boost::mutex::scoped_lock lock(g_mtx_timemap);
    // find, unlike operator[], does not insert an entry for an unknown name.
    auto it = g_TimeMap.find(name);
    if (it == g_TimeMap.end()) {
        std::cout << "Toc '" << name << "' failed, use tic first." << std::endl;
        return std::numeric_limits<double>::max();
    }
    it->second.stop();
    double value = 0.0;
    char const* unitText = "s";
    switch (unit) {
    case 1: value = it->second.getSecTime(); unitText = "s"; break;
    case 2: value = it->second.getMsecTime(); unitText = "ms"; break;
    case 3: value = it->second.getUsecTime(); unitText = "us"; break;
    default: break;
    }
    if (print) {
        std::cout << name << ":" << value << " " << unitText << std::endl;
    }
    return value;
}

void tictoc(std::string const& name)
{
    boost::mutex::scoped_lock lock(g_mtx_timemap);
    auto it = g_TimeMap.find(name);
    if (it == g_TimeMap.end()) {
        // Starts the entry directly, because calling tic here would block on the mutex already
        // held.
        g_TimeMap[name].start();
        return;
    }
    it->second.stop();
    std::cout << name << ": " << it->second.getMsecTime() << "ms" << std::endl;
    // Erasing makes the next call with this name start afresh; an entry made by tic is closed by
    // the first tictoc.
    g_TimeMap.erase(it);
}

YQ_ALGO_END
