// The node timers' steady clock and its virtual time for tests.
#include "yqConvoy/CommNode/Velkan/ConvoyClock.h"

#include <algorithm>
#include <atomic>

namespace convoy {

namespace {

std::atomic<bool> g_convoyVirtual{false};
std::atomic<ConvoyClock::rep> g_convoyVirtualNow{0};

ConvoyClock::rep steadyTicks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

ConvoyClock::time_point ConvoyClock::now() noexcept {
    rep const ticks = g_convoyVirtual.load(std::memory_order_acquire)
                          ? g_convoyVirtualNow.load(std::memory_order_acquire)
                          : steadyTicks();
    return time_point(duration(ticks));
}

void ConvoyClock::useVirtualTime(bool on) {
    // The start value is stored before the flag, so a thread that sees virtual time on never reads
    // the initial 0. Switching on again restarts from the steady clock and drops earlier advances.
    if (on) g_convoyVirtualNow.store(steadyTicks(), std::memory_order_release);
    g_convoyVirtual.store(on, std::memory_order_release);
}

bool ConvoyClock::virtualTime() { return g_convoyVirtual.load(std::memory_order_acquire); }

// While virtual time is off this has no visible effect, since the next switch-on overwrites the
// sum.
void ConvoyClock::advance(duration step) { g_convoyVirtualNow.fetch_add(step.count(), std::memory_order_acq_rel); }

ConvoyClock::duration ConvoyWaitTraits::to_wait_duration(ConvoyClock::duration const& d) {
    if (!ConvoyClock::virtualTime()) return d;
    // A remaining 5 s becomes 1 ms, while a zero or negative wait passes unchanged, so an expiry
    // already due is not delayed.
    return std::min<ConvoyClock::duration>(d, std::chrono::milliseconds(1));
}

ConvoyClock::duration ConvoyWaitTraits::to_wait_duration(ConvoyClock::time_point const& t) {
    return to_wait_duration(t - ConvoyClock::now());
}

}  // namespace convoy
