#pragma once
// An event loop that a test drives in virtual time (ConvoyClock): each virtual millisecond, the loop
// runs until no wait of the given timers is due any more. Waits are cut to 1 ms of real time, so a due
// expiry is seen within a few real milliseconds; the 30 s limit only guards against a hang.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <initializer_list>

#include "yqConvoy/CommNode/Velkan/ConvoyClock.h"
#include "yqConvoy/CommNode/Velkan/RepeatedTimer.h"

namespace convoytest {

class VirtualLoop {
public:
    VirtualLoop() {
        convoy::ConvoyClock::useVirtualTime(true);
        origin_ = convoy::ConvoyClock::now();
    }
    ~VirtualLoop() { convoy::ConvoyClock::useVirtualTime(false); }

    boost::asio::io_context& io() { return io_; }

    long long nowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(convoy::ConvoyClock::now() - origin_).count();
    }

    void runFor(int ms, std::initializer_list<convoy::RepeatedTimer*> timers) {
        drain(timers);
        for (int i = 0; i < ms; ++i) {
            convoy::ConvoyClock::advance(std::chrono::milliseconds(1));
            drain(timers);
        }
    }

private:
    void drain(std::initializer_list<convoy::RepeatedTimer*> timers) {
        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        io_.restart();
        io_.poll();
        auto due = [&] {
            long long const now = convoy::ConvoyClock::now().time_since_epoch().count();
            for (convoy::RepeatedTimer* t : timers) {
                if (t->waiting() && t->expiryTicks() <= now) return true;
            }
            return false;
        };
        while (due() && std::chrono::steady_clock::now() < limit) {
            io_.restart();
            io_.run_for(std::chrono::milliseconds(1));
        }
    }

    boost::asio::io_context io_;
    convoy::ConvoyClock::time_point origin_;
};

}  // namespace convoytest
