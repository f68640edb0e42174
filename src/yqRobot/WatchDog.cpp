/*
 * Keeps the last feed time of each watched name and turns late feeds into log lines and exception
 * reports. Producers feed the table, and checkOverTime() compares each feed time with the clock.
 * ModuleWatchChecks makes reports from that list and remembers its last overall status, so code 0
 * goes out on a change only, while 310 and 311 go out on each check.
 */
#include "yqRobot/WatchDog.h"

#include <cstdio>
#include <mutex>

#include "yqCommon/log_level.h"
#include "yqCommon/time_utils.h"

namespace application {

WatchDog::WatchDog(Clock clock) : clock_(clock ? std::move(clock) : Clock(&common::get_cur_ts)) {}

void WatchDog::AddToWatch(QString const& name, unsigned int watchTime) {
    stWatchInfo info;
    info.last_feed = std::make_shared<std::atomic<uint64_t>>(clock_());
    info.watch_time = watchTime;
    std::unique_lock<std::shared_mutex> locker(lock_);
    table_.insert(name, info);
}

void WatchDog::FeedDog(QString const& name) {
    // The clock is read before the lock is taken, which keeps the locked section short.
    uint64_t const now = clock_();
    std::shared_lock<std::shared_mutex> locker(lock_);
    auto const found = table_.constFind(name);
    // Writing under the shared lock works because the cell is atomic and the map itself does not
    // change.
    if (found != table_.cend()) found.value().last_feed->store(now);
}

void WatchDog::RemoveFromWatch(QString const& name) {
    std::unique_lock<std::shared_mutex> locker(lock_);
    table_.remove(name);
}

QList<stOvertimeInfo> WatchDog::checkOverTime() const {
    uint64_t const now = clock_();
    QList<stOvertimeInfo> over;
    std::shared_lock<std::shared_mutex> locker(lock_);
    for (auto it = table_.cbegin(); it != table_.cend(); ++it) {
        uint64_t const last = it.value().last_feed->load();
        // The first test keeps the unsigned difference from wrapping when the clock was set back.
        // With last 1000 and watch time 500, now 1500 is still in time and 1501 is over.
        if (now > last && static_cast<uint32_t>(now - last) > it.value().watch_time) {
            over.append({it.key(), static_cast<uint32_t>(now - last), it.value().watch_time});
        }
    }
    return over;
}

ModuleWatchChecks::Output ModuleWatchChecks::checkWatchDog() {
    Output out;
    QList<stOvertimeInfo> const over = dog_.checkOverTime();
    for (stOvertimeInfo const& info : over) {
        char text[1024];
        std::snprintf(text, sizeof text, "Code:%s over time, cost time:%gs, watch time:%gs",
                      info.name.toUtf8().constData(), info.elapsed / 1000.0, info.watch_time / 1000.0);
        out.logs.emplace_back(common::error, text);
    }
    int const any = over.isEmpty() ? 0 : 1;
    if (any != last_status_) {
        out.exceptions.emplace_back(0, any);
        last_status_ = any;
    }
    int odometry = 0;
    int localization = 0;
    for (stOvertimeInfo const& info : over) {
        if (info.name.contains(QStringLiteral("Odometry"))) {
            odometry = 1;
        } else if (info.name.contains(QStringLiteral("loc_state"))) {
            localization = 1;
        }
    }
    out.exceptions.emplace_back(310, odometry);
    out.exceptions.emplace_back(311, localization);
    return out;
}

ModuleWatchChecks::Output ModuleWatchChecks::jumpTaskException() {
    Output out;
    if (!jump_task_.load(std::memory_order_acquire)) return out;
    int const old = jump_counter_++;
    // The value before the increment is tested: 0 to 80 give level 1, and the 82nd check sees 81
    // and ends the run.
    if (old > 80) {
        jump_task_.store(false, std::memory_order_release);
        jump_counter_ = 0;
        out.exceptions.emplace_back(300, 0);
    } else {
        out.exceptions.emplace_back(300, 1);
    }
    return out;
}

}  // namespace application
