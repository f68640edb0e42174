#pragma once
// common::LogThrottle: lets the first lines of a repeated log line through, then at most one per interval
// with the count of the ones it held back, so a flood from outside can neither fill the rotating logs nor
// hide how much arrived. A window opens with a line that passes and lasts the interval; within it the
// first `burst` lines pass and the rest are counted; the first line after it passes, reports the count
// and opens the next window. The caller reads the time (its own clock) and writes the line.
//
// Threading: any thread; a mutex guards the window.

#include <cstdint>
#include <mutex>
#include <string>

namespace common {

class LogThrottle {
public:
    explicit LogThrottle(std::int64_t intervalMs = 1000, int burst = 1)
        : m_intervalMs(intervalMs), m_burst(burst < 1 ? 1 : burst) {}

    // True when a line may be written at nowMs; then held receives the count of lines held back since
    // the last one written (0 within a window's first lines). False when the line is held back (counted).
    bool pass(std::int64_t nowMs, std::uint64_t& held) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_windowStart == kNever || nowMs - m_windowStart >= m_intervalMs) {
            m_windowStart = nowMs;
            m_passed = 1;
            held = m_held;
            m_held = 0;
            return true;
        }
        if (m_passed < m_burst) {
            ++m_passed;
            held = 0;
            return true;
        }
        ++m_held;
        return false;
    }

    // The text of a line that passed with `held` lines held back before it: the line itself, followed by
    // " (<held> more like it since the last one)" when some were.
    static std::string withHeld(std::string const& text, std::uint64_t held) {
        return held == 0 ? text : text + " (" + std::to_string(held) + " more like it since the last one)";
    }

private:
    static constexpr std::int64_t kNever = INT64_MIN;
    std::int64_t const m_intervalMs;
    int const m_burst;
    std::mutex m_mutex;
    std::int64_t m_windowStart = kNever;  // guarded by m_mutex
    int m_passed = 0;                     // lines passed in the window; guarded by m_mutex
    std::uint64_t m_held = 0;             // guarded by m_mutex
};

}  // namespace common
