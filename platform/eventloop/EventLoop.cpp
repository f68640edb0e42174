#include "EventLoop.h"

#include <boost/asio/post.hpp>

#include "EventLoopImpl.h"

namespace eventloop {

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()), owner_(std::this_thread::get_id()) {}

EventLoop::~EventLoop() = default;

void EventLoop::loop() { impl_->context.run(); }

void EventLoop::quit() {
    impl_->work.reset();
    impl_->context.stop();
}

void EventLoop::runInLoop(std::function<void()> fn) {
    if (isInLoopThread()) {
        fn();
    } else {
        queueInLoop(std::move(fn));
    }
}

void EventLoop::queueInLoop(std::function<void()> fn) { boost::asio::post(impl_->context, std::move(fn)); }

}  // namespace eventloop
