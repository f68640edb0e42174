#include "sceneforge/Com/DateTime.h"

#include <atomic>
#include <ctime>

namespace Com {
namespace {

std::atomic<DateTime::ClockSource> g_source{nullptr};

}  // namespace

int64_t DateTime::getTimestamp() {
    if (ClockSource const source = g_source.load(std::memory_order_acquire)) return source();
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + static_cast<int64_t>(ts.tv_nsec) / 1000000;
}

void DateTime::setClockSource(ClockSource source) { g_source.store(source, std::memory_order_release); }

}  // namespace Com
