#pragma once
// The clock of the dispatch node's timers: a steady clock, so that a step of the wall clock (the node's
// own time synchronisation sets it) neither lengthens nor shortens a wait in progress.
//
// Tests switch it to virtual time: now() then returns a time point that only advance() moves, and the
// timers' waits on the event loop are cut to at most a millisecond of real time, so a test that
// advances the clock and polls the loop sees every expiry in order, without sleeping.
//
// Threading: now() from any thread; the virtual-time switch and advance() from the test's thread while
// the loops it drives are polled there too.

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/wait_traits.hpp>

#include <chrono>

namespace convoy {

struct ConvoyClock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ConvoyClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;

    // Virtual time for tests: on, it starts at the current steady time and moves only by advance().
    static void useVirtualTime(bool on);
    static bool virtualTime();
    static void advance(duration step);
};

// Waits of at most a millisecond while the clock is virtual, so the loop re-checks the expiries.
struct ConvoyWaitTraits {
    static ConvoyClock::duration to_wait_duration(ConvoyClock::duration const& d);
    static ConvoyClock::duration to_wait_duration(ConvoyClock::time_point const& t);
};

using ConvoyTimer = boost::asio::basic_waitable_timer<ConvoyClock, ConvoyWaitTraits>;

}  // namespace convoy
