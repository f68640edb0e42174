#include "basis/sdk_thread.h"

#include <chrono>
#include <iostream>

#include "basis/report_boundary.h"
#include "basis/sdk_clock.h"
#include "eventloop/EventLoop.h"
#include "eventloop/TimerQueue.h"

namespace sdk {

namespace {
thread_local bool tl_onWorker = false;
}  // namespace

Thread::Thread(std::string const& name) : name_(name) {}

Thread::Thread(std::string const& name, std::function<void()> onWorkerStart)
    : name_(name), onWorkerStart_(std::move(onWorkerStart)) {}

Thread::~Thread() { Stop(); }

void Thread::Start() {
    if (running_.load()) return;
    if (thread_) {
        // A worker given up earlier (or one whose loop already ended): collect it first.
        thread_->join();
        thread_.reset();
    }
    abandoned_ = false;
    // The SDK clock, so that tests and log replays step the time-out instead of waiting for it.
    uint64_t const deadline = getTimeMilli() + static_cast<uint64_t>(startTimeoutMs());
    thread_ = std::make_unique<std::thread>([this] { body(); });
    while (!running_.load()) {
        if (getTimeMilli() > deadline) {
            abandoned_ = true;
            std::lock_guard<std::mutex> guard(lock_);
            if (loop_) loop_->quit();
            std::cerr << "sdk::Thread " << name_ << ": worker did not start within " << startTimeoutMs()
                      << " ms" << std::endl;
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
    }
}

void Thread::Stop() {
    if (!thread_) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (loop_) loop_->quit();
    }
    thread_->join();
    thread_.reset();
}

void Thread::AddTimer(int periodMs, std::function<void()> const& fn) {
    if (!running_.load() || queue_ == nullptr) {
        std::cerr << "sdk::Thread " << name_ << ": timer added while the worker does not run" << std::endl;
        return;
    }
    // Each step is a boundary: what it reports reaches the client after the step has let go of its locks.
    queue_->addTimer(
        [fn] {
            report_boundary const boundary;
            fn();
        },
        queue_->clock().nowMs(), periodMs / 1000.0);
}

bool Thread::onWorker() { return tl_onWorker; }

void Thread::body() {
    tl_onWorker = true;
    set_thread_name(name_);
    if (onWorkerStart_) onWorkerStart_();
    auto loop = std::make_unique<eventloop::EventLoop>();
    auto queue = std::make_unique<eventloop::TimerQueue>(loop.get());
    {
        std::lock_guard<std::mutex> guard(lock_);
        loop_ = loop.get();
        queue_ = queue.get();
    }
    if (!abandoned_.load()) {
        running_ = true;
        loop->loop();
    }
    running_ = false;
    queue_ = nullptr;
    queue.reset();
    std::lock_guard<std::mutex> guard(lock_);
    loop_ = nullptr;
    loop.reset();
}

}  // namespace sdk
