// Engine logging, checks and clock functions.
#include "yqSpool/slam2d/log_utils.h"

#include <sys/time.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <iostream>

namespace slam2d {

LogUtils::Callback LogUtils::log_callback_ = nullptr;

namespace {
char const* levelName(LogLevel level) {
    switch (level) {
        case LOG_LEVEL_INFO:
            return "INFO";
        case LOG_LEVEL_WARN:
            return "WARN";
        case LOG_LEVEL_ERROR:
            return "ERROR";
        case LOG_LEVEL_FATAL:
            return "FATAL";
    }
    // Reached only for a value outside the four enumerators, which is then printed as FATAL.
    return "FATAL";
}
}  // namespace

void AppendNumber(std::string* line, double value) {
    // The general format at precision 6 is "%.6g" in the C locale, which is what a stream in the
    // default format writes.
    char buffer[32];
    // The longest output at this precision, such as -1.23457e-308, has 13 characters, so the 32
    // bytes cannot run out and r.ec needs no test. to_chars writes no terminating zero, hence the
    // append up to r.ptr.
    std::to_chars_result const r = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
    line->append(buffer, r.ptr);
}

void AppendNumber(std::string* line, uint64_t value) {
    // The largest 64-bit value has 20 digits, so 24 bytes hold any input.
    char buffer[24];
    std::to_chars_result const r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    line->append(buffer, r.ptr);
}

void LogUtils::Log(LogLevel level, std::string const& text) {
    Callback cb = log_callback_;
    if (cb != nullptr) {
        cb(level, text);
    }
}

void LogUtils::Echo(LogLevel level, std::string const& text) {
    std::cout << "LogLevel::LOG_LEVEL_" << levelName(level) << " " << text << std::endl;
    Log(level, text);
}

bool CheckReport(bool ok, char const* condition) {
    if (!ok) {
        LogUtils::Echo(LOG_LEVEL_FATAL, std::string("Check failed: ") + condition);
    }
    return ok;
}

uint64_t GetCurTime() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // The seconds are widened first so that the multiplication is done in 64 bits: 1700000000 s
    // and 123456 us give 1700000000123.
    return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

std::string TimeToString(uint64_t ms) {
    time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm local;
    localtime_r(&seconds, &local);
    char buffer[64];
    // tm_year counts from 1900 and tm_mon from 0. The milliseconds are the remainder that the
    // division above cut off: 5007 leaves seconds at 5 and gives the suffix _007.
    snprintf(buffer, sizeof(buffer), "%d_%02d_%02d_%02d_%02d_%02d_%03d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
             static_cast<int>(ms % 1000));
    return buffer;
}

}  // namespace slam2d
