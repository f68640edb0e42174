/*
 * Drives one callback from two sources: ticks of a Qt timer and queued trigger() signals. Both
 * need the owner thread's event loop to be running. timer_id_ ties the methods together, with 0
 * meaning that no Qt timer runs.
 */
#include "yqCommon/thread/Timer.h"

#include <QTimerEvent>

namespace common {
namespace thread {

Timer::Timer(int interval, std::function<void()> callback) : QObject(nullptr), callback_(std::move(callback)) {
    connect(this, &Timer::trigger, this, &Timer::on_trigger, Qt::QueuedConnection);
    if (interval >= 0) {
        timer_id_ = startTimer(interval, Qt::CoarseTimer);
    }
}

Timer::Timer(std::function<void()> callback, int interval, QObject* parent)
    : QObject(parent), interval_(interval), callback_(std::move(callback)) {
    connect(this, &Timer::trigger, this, &Timer::on_trigger, Qt::QueuedConnection);
}

Timer::~Timer() { stop(); }

void Timer::start() {
    // Returning before stop() matters: a timer begun by the interval-first constructor has
    // interval_ -1 and keeps ticking.
    if (interval_ < 0) {
        return;
    }
    stop();
    timer_id_ = startTimer(interval_, Qt::CoarseTimer);
}

void Timer::stop() {
    if (timer_id_ > 0) {
        killTimer(timer_id_);
        timer_id_ = 0;
    }
}

void Timer::on_trigger() {
    if (callback_) {
        callback_();
    }
}

void Timer::timerEvent(QTimerEvent* e) {
    if (e->timerId() == timer_id_ && timer_id_ > 0 && callback_) {
        callback_();
    }
}

}  // namespace thread
}  // namespace common
