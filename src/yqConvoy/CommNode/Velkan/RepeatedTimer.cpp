// The node's repeating timer on the event loop.
#include "yqConvoy/CommNode/Velkan/RepeatedTimer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>

#include "yqConvoy/CommNode/Velkan/ConvoyClock.h"

namespace convoy {

// Holds the timer, the callback and the wait state in a shared Impl that the posted handlers
// reference only weakly, so a handler that runs after the owner has gone finds nothing to work on.
// start() and DoSetExpired both end in arm(), whose completion handler makes the callback and arms
// again with the same period. Apart from the atomic running flag, this state belongs to the loop's
// thread.
struct RepeatedTimer::Impl {
    Impl(boost::asio::io_context& io, Callback cb, std::atomic<bool>& runningFlag)
        : context(io), timer(io), callback(std::move(cb)), running(runningFlag) {}

    boost::asio::io_context& context;
    ConvoyTimer timer;
    Callback callback;
    // Refers to the flag inside the RepeatedTimer, which a handler's temporary shared_ptr does not
    // keep alive; handlers therefore test alive before they read it.
    std::atomic<bool>& running;
    // Cleared by the destructor: a completion posted before it then does nothing.
    bool alive = true;
    // The wait armed last, and whether it is still pending.
    unsigned long generation = 0;
    bool waiting = false;

    void arm(unsigned long ms, std::weak_ptr<Impl> self) {
        if (!running.load()) return;
        timer.expires_after(std::chrono::milliseconds(ms));
        unsigned long const armed = ++generation;
        waiting = true;
        timer.async_wait([self, ms, armed](boost::system::error_code const& error) {
            std::shared_ptr<Impl> impl = self.lock();
            if (!impl || !impl->alive) return;
            // After a re-arm the aborted completion of wait 1 arrives while generation is 2;
            // without this comparison it would mark the new wait as finished.
            if (armed == impl->generation) impl->waiting = false;
            if (error == boost::asio::error::operation_aborted) return;
            if (!impl->running.load()) return;
            impl->callback(error);
            if (impl->running.load()) impl->arm(ms, self);
        });
    }
};

RepeatedTimer::RepeatedTimer(boost::asio::io_context& io, Callback callback)
    : impl_(std::make_shared<Impl>(io, std::move(callback), running)) {}

RepeatedTimer::~RepeatedTimer() {
    running = false;
    impl_->alive = false;
    boost::system::error_code ignored;
    impl_->timer.cancel(ignored);
}

bool RepeatedTimer::waiting() const { return impl_->waiting; }

long long RepeatedTimer::expiryTicks() const { return impl_->timer.expiry().time_since_epoch().count(); }

void RepeatedTimer::DoSetExpired(unsigned long ms) { impl_->arm(ms, impl_); }

void RepeatedTimer::start(unsigned long ms) {
    running = true;
    std::weak_ptr<Impl> self = impl_;
    boost::asio::post(impl_->context, [self, ms] {
        if (std::shared_ptr<Impl> impl = self.lock()) {
            if (impl->alive) impl->arm(ms, self);
        }
    });
}

void RepeatedTimer::stop() {
    running = false;
    std::weak_ptr<Impl> self = impl_;
    boost::asio::post(impl_->context, [self] {
        if (std::shared_ptr<Impl> impl = self.lock()) {
            boost::system::error_code ignored;
            // A start() made after stop() has already set running again when this handler runs, so
            // the new repetition is not cancelled by the old stop.
            if (impl->alive && !impl->running.load()) impl->timer.cancel(ignored);
        }
    });
}

}  // namespace convoy
