#include "basis/sdk_clock.h"

#include <pthread.h>

#include <cstdio>
#include <ctime>

#include "eventloop/Clock.h"

namespace sdk {

uint64_t getTimeMilli() { return eventloop::currentClock()->nowMs(); }

std::string time_str_daily(uint64_t ms) {
    std::time_t const seconds = static_cast<std::time_t>(ms / 1000);
    std::tm t{};
    localtime_r(&seconds, &t);
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%02d:%02d:%02d.%03d", t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(ms % 1000));
    return buffer;
}

void set_thread_name(std::string const& name) {
    if (name.empty()) return;
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace sdk
