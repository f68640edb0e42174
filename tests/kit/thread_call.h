#pragma once
// Runs a function on the thread of a QObject that lives in another thread (a worker with an event
// loop) and waits until it has run, like a blocking queued call. Qt's own locks are futex based and
// invisible to ThreadSanitizer, so the hand-over is also made through standard mutexes: what the caller
// wrote before the call is ordered before fn, and what fn wrote is ordered before the return.
//
// The receiver must live in a running thread other than the caller's, or the call waits forever.

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace testkit {

inline std::mutex& threadCallPosting() {
    static std::mutex posting;
    return posting;
}

// false when Qt refused the call (no receiver); fn has then not run.
inline bool runOnThreadOf(QObject& receiver, std::function<void()> const& fn) {
    struct Call {
        std::mutex mutex;
        std::condition_variable ran;
        bool done = false;
    };
    auto call = std::make_shared<Call>();
    bool posted = false;
    {
        // Held until Qt has taken the call and dropped its own reference to it: the receiver's thread
        // takes this lock before it touches the call, so the call is made and given up here first, and
        // the receiver's thread is the one that destroys it.
        std::lock_guard<std::mutex> posting(threadCallPosting());
        posted = QMetaObject::invokeMethod(
            &receiver,
            [call, &fn] {
                { std::lock_guard<std::mutex> order(threadCallPosting()); }
                fn();
                std::lock_guard<std::mutex> lock(call->mutex);
                call->done = true;
                call->ran.notify_all();
            },
            Qt::QueuedConnection);
    }
    if (!posted) return false;
    std::unique_lock<std::mutex> lock(call->mutex);
    call->ran.wait(lock, [&call] { return call->done; });
    return true;
}

}  // namespace testkit
