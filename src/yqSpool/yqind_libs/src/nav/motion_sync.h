#pragma once
// Odometry synchronisation of the navigation library: a time-stamped buffer of robot states, the search
// for the sample nearest to a moment, and the robot's motion between two moments worked out from it.
//
// Times are Boost posix times with microsecond ticks. A special time value (not-a-date-time or an
// infinity) never matches anything: the search skips samples stamped with one and finds nothing for a
// query that is one.
// Threading: none; the buffer belongs to one thread, or its owner guards it. The free function keeps
// no state.

#include <cstddef>
#include <deque>
#include <utility>

#include <boost/date_time/posix_time/ptime.hpp>

#include "nav/base/nav_types.h"

namespace yqind_libs {

template <typename T>
class DataSynchronizer {
public:
    // Samples beyond the capacity are dropped from the oldest end as new ones arrive.
    explicit DataSynchronizer(std::size_t capacity = 200) : m_capacity(capacity) {}

    // Appends a sample; callers append in time order (the search itself does not rely on it).
    void push(boost::posix_time::ptime const& stamp, T const& value) {
        m_data.emplace_back(stamp, value);
        while (m_data.size() > m_capacity) m_data.pop_front();
    }
    void clear() { m_data.clear(); }
    std::size_t size() const { return m_data.size(); }
    bool empty() const { return m_data.empty(); }

    // Copies the sample nearest to t into value and stamp and returns true. Only samples strictly
    // closer than 2147483647 us (about 2147.48 s) qualify; of two equally near samples the newer wins.
    // Nothing qualifying (an empty buffer, every sample too far, a special time): false, and value and
    // stamp are left untouched.
    bool findNearest(boost::posix_time::ptime const& t, T& value, boost::posix_time::ptime& stamp) const {
        if (t.is_special()) return false;
        long long best = kNearestLimitUs;
        bool found = false;
        for (auto it = m_data.rbegin(); it != m_data.rend(); ++it) {
            if (it->first.is_special()) continue;
            long long const diff = (t - it->first).total_microseconds();
            if (absUs(diff) < absUs(best)) {
                value = it->second;
                stamp = it->first;
                best = diff;
                found = true;
            }
        }
        return found;
    }

    // Oldest first.
    std::deque<std::pair<boost::posix_time::ptime, T>> m_data;

private:
    static constexpr long long kNearestLimitUs = 2147483647LL;
    static long long absUs(long long v) { return v < 0 ? -v : v; }
    std::size_t m_capacity;
};

// The robot's motion between t1 and t2 from the states nearest to them (s1, s2).
// move is s2's pose seen from s1's pose, written in every case (zero when either state is missing).
// Answers true when both states were found and t2 - t1 is at most 250 ms (a negative interval passes):
// then motion is the arc driven at the mean of the two states' forward and turning speeds over the
// interval, and speed is s2's speed. Otherwise false with a console warning, speed and motion
// untouched: an interval over 250 ms ("Motion synchronization time interval:<ms> ms, big than
// 250ms"), a special time, or no state within 2147 s of either time (an empty buffer).
bool computeMotionFromSync(DataSynchronizer<RobotState> const& sync, boost::posix_time::ptime const& t1,
                           boost::posix_time::ptime const& t2, RobotSpeed& speed, OrientedPoint& move,
                           OrientedPoint& motion);

}  // namespace yqind_libs
