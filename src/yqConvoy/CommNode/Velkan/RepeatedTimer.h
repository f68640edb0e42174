#pragma once
// RepeatedTimer: calls a callback again and again with a fixed pause on an event loop
// (boost::asio::io_context) until it is stopped. The pause runs from the end of one callback to the
// next expiry, not at a fixed rate. Expiries are on ConvoyClock (steady; virtual in tests).
//
// States: stopped (running false; at most one stale wait, which completes and does nothing) -> started
// (running true, one wait pending) -> each expiry: callback, then a new wait with the remembered period
// while running is still true. Restarting sets a new expiry, which cancels a stale wait (it completes
// as aborted and is ignored). Inside the callback, clearing running ends the repetition; a
// DoSetExpired made there is replaced by the automatic re-arm with the remembered period.
//
// Threading: callbacks and wait completions run on the loop's thread. running is atomic and may be
// cleared from any thread. start() and stop() post their work to the loop, so the timer itself is
// only touched there; DoSetExpired is for the loop's thread. Destroying the timer cancels its wait
// without a callback; destroy it on the loop's thread or after the loop has stopped.

#include <atomic>
#include <functional>
#include <memory>

namespace boost {
namespace asio {
class io_context;
}  // namespace asio
namespace system {
class error_code;
}  // namespace system
}  // namespace boost

namespace convoy {

class RepeatedTimer {
public:
    using Callback = std::function<void(boost::system::error_code const&)>;

    RepeatedTimer(boost::asio::io_context& io, Callback callback);
    ~RepeatedTimer();
    RepeatedTimer(RepeatedTimer const&) = delete;
    RepeatedTimer& operator=(RepeatedTimer const&) = delete;

    // While false, no callback is made and no new wait is started.
    std::atomic<bool> running{false};

    // When running, expires `ms` milliseconds from now (cancelling a pending wait) and waits; otherwise
    // nothing. The loop's thread only.
    void DoSetExpired(unsigned long ms);

    // Sets running and arms the timer with `ms`, on the loop's thread.
    void start(unsigned long ms);
    // Clears running at once; the pending wait is cancelled on the loop's thread.
    void stop();

    // Whether the current wait (the last one armed) is still pending, and its expiry in
    // ConvoyClock's ticks; the loop's thread (tests stepping virtual time use them).
    bool waiting() const;
    long long expiryTicks() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace convoy
