#pragma once
// common::LogThrottle: lets a repeated log line through at most once per interval and counts the ones it
// held back, so a flood of refusals from outside can neither fill the rotating logs nor hide how much
// was refused. The caller reads the time (its own clock) and writes the line.
//
// Threading: any thread; one atomic pair of values, no lock.

#include <atomic>
#include <cstdint>

namespace common {

class LogThrottle {
public:
    explicit LogThrottle(std::int64_t intervalMs = 1000) : m_intervalMs(intervalMs) {}

    // True when a line may be written at nowMs; then held receives the count of lines held back since
    // the last one written (0 for the first). False when the line is held back (counted).
    bool pass(std::int64_t nowMs, std::uint64_t& held) {
        std::int64_t last = m_last.load();
        if (last != kNever && nowMs - last < m_intervalMs) {
            ++m_held;
            return false;
        }
        if (!m_last.compare_exchange_strong(last, nowMs)) {
            ++m_held;
            return false;
        }
        held = m_held.exchange(0);
        return true;
    }

private:
    static constexpr std::int64_t kNever = INT64_MIN;
    std::int64_t const m_intervalMs;
    std::atomic<std::int64_t> m_last{kNever};
    std::atomic<std::uint64_t> m_held{0};
};

}  // namespace common
