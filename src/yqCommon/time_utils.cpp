/*
 * Reads the wall clock and formats millisecond stamps as local time. Both formatters split a stamp
 * the same way: localTimeOf turns the whole seconds into calendar fields, and ms % 1000 supplies
 * the fraction.
 */
#include "yqCommon/time_utils.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace common {

namespace {

std::tm localTimeOf(unsigned long ms) {
    std::time_t const seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    // localtime_r fills the caller's own struct, whereas localtime shares one static result
    // between threads.
    localtime_r(&seconds, &local);
    return local;
}

}  // namespace

uint64_t get_cur_ts() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // The seconds are widened before the multiplication, so it is done in 64 bits. The division
    // truncates: 5 s and 123999 us give 5123.
    return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

uint64_t get_cur_timestamp_usec() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

std::string timestamp_2_str_msecond(unsigned long ms, int type) {
    std::tm const t = localTimeOf(ms);
    int const msec = static_cast<int>(ms % 1000);
    char buf[128];
    switch (type) {
    case 0:
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024-03.
        std::snprintf(buf, sizeof(buf), "%d-%02d-%02d %02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, msec);
        break;
    case 1:
        std::snprintf(buf, sizeof(buf), "%d_%02d_%02d_%02d_%02d_%02d_%03d", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, msec);
        break;
    case 2:
        std::snprintf(buf, sizeof(buf), "%d-%02d-%02d-%02d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                      t.tm_hour, t.tm_min, t.tm_sec);
        break;
    default:
        return std::string();
    }
    return std::string(buf);
}

std::string ts_2_str_msec_daily(unsigned long ms) {
    std::tm const t = localTimeOf(ms);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d.%03d", t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
    return std::string(buf);
}

}  // namespace common
