#include "sceneforge/Com/DateTime.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace Com {
namespace {

std::atomic<DateTime::ClockSource> g_source{nullptr};

// The fixed zone of the texts: UTC+8, in milliseconds.
constexpr int64_t kUtc8OffsetMs = 8LL * 3600 * 1000;

// gmtime_r of whole seconds; false when the platform cannot represent the time.
bool breakDownUtc(int64_t seconds, std::tm& out) {
    std::time_t const t = static_cast<std::time_t>(seconds);
    return gmtime_r(&t, &out) != nullptr;
}

}  // namespace

int64_t DateTime::getTimestamp() {
    if (ClockSource const source = g_source.load(std::memory_order_acquire)) return source();
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + static_cast<int64_t>(ts.tv_nsec) / 1000000;
}

void DateTime::setClockSource(ClockSource source) { g_source.store(source, std::memory_order_release); }

int64_t DateTime::getCoarseTimestamp() { return static_cast<int64_t>(std::time(nullptr)) * 1000; }

std::string DateTime::getCoarseTime(char const* format) {
    if (format == nullptr) return {};
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return {};
    char buffer[64];
    // strftime writes nothing useful and returns 0 when the text and its terminator exceed the buffer.
    size_t const n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

int64_t DateTime::parseDateTime(std::string const& text, std::string const& format) {
    if (text.size() < 10) return -1;
    std::tm tm{};
    tm.tm_isdst = 0;
    strptime(text.c_str(), format.c_str(), &tm);
    return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

std::string DateTime::toDateTime(int64_t ms) {
    std::tm tm{};
    if (!breakDownUtc((ms + kUtc8OffsetMs) / 1000, tm)) return {};
    // Large enough for any year an int holds: the 25 bytes of four-digit years would cut longer ones.
    char buffer[96];
    int const n =
        std::snprintf(buffer, sizeof buffer, "%4d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string DateTime::getDateTime() { return toDateTime(getTimestamp()); }

std::string DateTime::getTime() {
    int64_t const ms = getTimestamp();
    std::tm tm{};
    if (!breakDownUtc((ms + kUtc8OffsetMs) / 1000, tm)) return {};
    char buffer[64];
    int const n = std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                                static_cast<int>(ms % 1000));
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string DateTime::getPrevDate(int days) {
    // In 64 bits: the 32-bit product (8 − 24 × days) × 3 600 000 overflows beyond 24 days.
    int64_t const offset = (8 - 24 * static_cast<int64_t>(days)) * 3600000;
    std::tm tm{};
    if (!breakDownUtc((getTimestamp() + offset) / 1000, tm)) return {};
    char buffer[64];
    int const n = std::snprintf(buffer, sizeof buffer, "%4d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string DateTime::getDate() { return getPrevDate(0); }

}  // namespace Com
