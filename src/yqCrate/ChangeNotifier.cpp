/*
 * Runs subscriber callbacks away from the threads that announce changes. Push appends to the queue
 * and signals the condition variable; run() takes messages off one by one and looks up who
 * subscribed at delivery time, not at push time. The mutex guards the queue and the running flag.
 */
#include "yqCrate/ChangeNotifier.h"

#include "yqCrate/CrateLog.h"

namespace Crate {

ChangeNotifier::ChangeNotifier(SubscriptionTable& table, Deliver deliver)
    : table_(table), deliver_(std::move(deliver)) {
    worker_ = std::make_unique<BaseThread>([this] { run(); }, "CrateRun");
    // Started in the body because run() uses the mutex, the queue and the flag, which must already
    // be constructed.
    started_ = worker_->Start();
}

ChangeNotifier::~ChangeNotifier() { Stop(); }

void ChangeNotifier::Push(std::string key, std::string value) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(NotifyMsg{std::move(key), std::move(value)});
    }
    cv_.notify_one();
}

void ChangeNotifier::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    cv_.notify_all();
    worker_->Join();
    // Cleared only after the join, when the worker can no longer take from the queue.
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
}

bool ChangeNotifier::stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !running_;
}

void ChangeNotifier::run() {
    for (;;) {
        NotifyMsg msg;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return !queue_.empty() || !running_; });
            if (!running_) {
                return;  // messages still queued are dropped
            }
            // Moved out under the lock and delivered after it is released, so a callback may call
            // Push without deadlock.
            msg = std::move(queue_.front());
            queue_.pop_front();
        }
        // A copy of the key's subscribers: the callbacks run without the table lock.
        for (auto const& name : table_.SubscribersOf(msg.key)) {
            Log(kInfo, "发送订阅:" + name + " 订阅标识: " + msg.key, Echo::Plain);
            if (deliver_) {
                deliver_(name, msg.key, msg.value);
            }
        }
    }
}

}  // namespace Crate
