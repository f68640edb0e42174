#pragma once
// common::thread::Timer: a Qt timer object that calls a function on the thread that owns it.
//
// Periodic calls come from Qt timer events of the owner thread's event loop; extra calls are asked for
// with the trigger() signal, which may be emitted from any thread and is delivered queued, so the
// callback always runs on the owner thread.
//
// Two ways to make one:
//  - Timer(interval, callback): starts ticking at once on the constructing thread (a negative interval
//    starts nothing). Such a timer keeps no interval, so start() does nothing on it.
//  - Timer(callback, interval, parent): does not start. To tick on a worker thread, make it, move it to
//    that thread (moveToThread) and call start() there, for instance by connecting the thread's
//    started() signal to start().
//
// Threading: create, start, stop and destroy a timer on its owner thread (Qt's timer rules); only
// trigger() may be emitted from other threads. The callback runs on the owner thread; it may stop the
// timer but must not destroy it.

#include <QObject>

#include <functional>

#include "yqFramework/framework_export.h"

class QTimerEvent;

namespace common {
namespace thread {

class YQ_FRAMEWORK_API Timer : public QObject {
    Q_OBJECT

public:
    // Starts a coarse Qt timer of `interval` ms at once on the calling thread when interval >= 0.
    Timer(int interval, std::function<void()> callback);
    // Keeps `interval` for start(); does not start.
    Timer(std::function<void()> callback, int interval, QObject* parent = nullptr);
    ~Timer() override;

    Timer(Timer const&) = delete;
    Timer& operator=(Timer const&) = delete;

    // True while a Qt timer of this object runs.
    bool isActive() const { return timer_id_ > 0; }

signals:
    // Asks for one extra call of the callback, delivered later on the owner thread.
    void trigger();

public slots:
    // Starts (or restarts) a coarse Qt timer of the kept interval; does nothing when no interval is
    // kept (negative). A running timer is stopped first, so a timer never ticks twice per period.
    void start();
    // Stops the running Qt timer, if any.
    void stop();
    // Calls the callback.
    void on_trigger();

protected:
    // Calls the callback when the event carries this timer's id; other timer events are ignored.
    void timerEvent(QTimerEvent* e) override;

private:
    int interval_ = -1;
    int timer_id_ = 0;
    std::function<void()> callback_;
};

}  // namespace thread
}  // namespace common
