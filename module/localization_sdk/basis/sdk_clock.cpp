/*
 * Gives the SDK its current time, interruptible waits, time-of-day text and thread names, with
 * time taken from the event-loop layer's current clock.
 */
#include "basis/sdk_clock.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "eventloop/Clock.h"

namespace sdk {

uint64_t getTimeMilli() { return eventloop::currentClock()->nowMs(); }

bool sleepMs(int64_t ms, std::atomic<bool> const* stop) {
    // One clock is held for the whole wait, so the deadline and later readings agree even if the
    // current clock is replaced.
    std::shared_ptr<eventloop::Clock> const clock = eventloop::currentClock();
    uint64_t const until = clock->nowMs() + static_cast<uint64_t>(std::max<int64_t>(ms, 0));
    for (;;) {
        if (stop != nullptr && stop->load()) return false;
        uint64_t const now = clock->nowMs();
        if (now >= until) return true;
        // Short real sleeps so that a stop request or a stepped clock's move is seen soon.
        int64_t const slice = clock->stepped() ? 1 : std::min<int64_t>(static_cast<int64_t>(until - now), 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
}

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
    // Linux refuses names over 15 bytes outright, so a longer one is cut rather than lost.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace sdk
