#pragma once
// Delivers announced changes to subscribers: a first-in first-out queue of NotifyMsg and the worker
// thread "CrateRun" that takes one message at a time and calls every subscriber of its key, in
// ascending name order, through the deliver function (the module makes it a bus broadcast of the
// subscriber name with key and value).
//
// Threading: Push may be called from any thread (the store announces on the save worker); it only
// queues. Deliver runs on "CrateRun" with no lock of the data center held. Stop() drops messages still
// queued, wakes and joins the worker; it must not be called from a delivery.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "yqCrate/SubscriptionTable.h"
#include "yqCrate/Thread.h"

namespace Crate {

struct NotifyMsg {
    std::string key;
    std::string value;
};

class ChangeNotifier {
public:
    using Deliver = std::function<void(std::string const& subscriber, std::string const& key, std::string const& value)>;

    // Starts the worker; table must outlive the notifier.
    ChangeNotifier(SubscriptionTable& table, Deliver deliver);
    ~ChangeNotifier();
    ChangeNotifier(ChangeNotifier const&) = delete;
    ChangeNotifier& operator=(ChangeNotifier const&) = delete;

    void Push(std::string key, std::string value);
    void Stop();
    bool started() const { return started_; }
    // True once Stop() has begun.
    bool stopping();

private:
    void run();

    SubscriptionTable& table_;
    Deliver deliver_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<NotifyMsg> queue_;
    bool running_ = true;
    bool started_ = false;
    std::unique_ptr<BaseThread> worker_;
};

}  // namespace Crate
