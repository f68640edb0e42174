#pragma once
// The SDK's own time and thread naming, so that the SDK needs no framework.
//
// Every reader of "now" inside the SDK goes through getTimeMilli(), which reads the event-loop layer's
// process-wide clock: the wall clock on a robot, a stepped clock in tests and log replays (set with
// eventloop::setCurrentClock before the SDK's workers start).

#include <atomic>
#include <cstdint>
#include <string>

namespace sdk {

// Milliseconds since the epoch on the SDK clock.
uint64_t getTimeMilli();

// The local time of day of ms (milliseconds since the epoch) as "HH:MM:SS.mmm".
std::string time_str_daily(uint64_t ms);

// Waits ms on the SDK clock: until the clock has moved ms forward (a real sleep on the wall clock; on a
// stepped clock, polls every millisecond of real time until a test or replay has moved it). Returns
// early, false, once *stop is set; true when the time has passed.
bool sleepMs(int64_t ms, std::atomic<bool> const* stop = nullptr);

// Names the calling thread; the system keeps the first 15 bytes. An empty name changes nothing.
void set_thread_name(std::string const& name);

}  // namespace sdk
