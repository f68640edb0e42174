#pragma once
// An event loop owned by the thread that runs it, on Boost.Asio (kept out of this header).
//
// States: built (on its owning thread) → loop() runs handlers until quit() → loop() returns. A quit()
// that comes before loop() makes loop() return at once. Handlers queued after quit() never run; they
// are released with the loop.
//
// Threading: loop() only on the thread that built the loop; quit(), queueInLoop() and runInLoop() from
// any thread. Handlers run one at a time on the loop's thread. loop() can return while another thread's
// quit() is still inside the loop, so the owner destroys the loop only under the lock that guards its
// quit() calls (as sdk::Thread does) or after joining that other thread.

#include <functional>
#include <memory>
#include <thread>

namespace eventloop {

class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(EventLoop const&) = delete;
    EventLoop& operator=(EventLoop const&) = delete;

    // Runs handlers until quit(); returns at once when quit() came first.
    void loop();
    void quit();
    // Runs fn now when called on the loop's thread, otherwise queues it.
    void runInLoop(std::function<void()> fn);
    void queueInLoop(std::function<void()> fn);
    bool isInLoopThread() const { return std::this_thread::get_id() == owner_; }

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
    std::thread::id owner_;
};

}  // namespace eventloop
