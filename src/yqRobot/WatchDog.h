#pragma once
// The module watchdog: a table of watched stream names with their watch times, fed by the modules
// that produce the streams ("feed_dog") and checked by the resident module's robot cycle.
//
// Threading: FeedDog takes only the shared lock and stores the time into the entry's own atomic cell,
// so feeds from many threads never wait for each other; AddToWatch and RemoveFromWatch take the
// exclusive lock; checkOverTime takes the shared lock. No bus call is made here. The lock is a standard
// one (pthread based), so the thread checkers see the table's ordering.

#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace application {

struct stWatchInfo {
    std::shared_ptr<std::atomic<uint64_t>> last_feed;  // ms since the epoch; owned by the entry
    uint32_t watch_time{0};                            // ms
};

struct stOvertimeInfo {
    QString name;
    uint32_t elapsed{0};     // ms since the last feed (low 32 bits)
    uint32_t watch_time{0};  // ms
};

class WatchDog {
public:
    using Clock = std::function<uint64_t()>;

    // clock: wall-clock milliseconds since the epoch (common::get_cur_ts by default).
    explicit WatchDog(Clock clock = Clock());

    // Sets the entry of name to (now, watchTime), replacing an earlier entry and its feed time.
    void AddToWatch(QString const& name, unsigned int watchTime);
    // Stores now as the last feed of name; a name without an entry is ignored.
    void FeedDog(QString const& name);
    void RemoveFromWatch(QString const& name);
    // The names whose last feed lies more than their watch time before now, in name order. A feed time
    // later than now (the clock was set back) is never over time.
    QList<stOvertimeInfo> checkOverTime() const;

private:
    Clock clock_;
    mutable std::shared_mutex lock_;
    QMap<QString, stWatchInfo> table_;
};

// The two checks at the end of every robot cycle, apart from the bus: the over-time check of the
// watch table and the jump-task check. Each returns the "exception" reports (code, level) in sending
// order and the log lines (level, text) in writing order; the caller sends them with no lock held.
// Used only on the robot-cycle thread, except the jump-task flag, which is atomic.
class ModuleWatchChecks {
public:
    struct Output {
        std::vector<std::pair<int, int>> exceptions;
        std::vector<std::pair<int, std::string>> logs;  // (common::LogLevel, text)
    };

    explicit ModuleWatchChecks(WatchDog& dog) : dog_(dog) {}

    // Logs every name over time (error); raises code 0 when the first name goes over time and clears it
    // when none is left; sends 310 (an "Odometry" name over time) and 311 (a "loc_state" name) every time.
    Output checkWatchDog();

    // While the jump-task flag is set: (300, 1) for 81 checks, then (300, 0) with the flag cleared.
    Output jumpTaskException();

    void setJumpTask(bool value) { jump_task_.store(value, std::memory_order_release); }
    bool jumpTask() const { return jump_task_.load(std::memory_order_acquire); }

private:
    WatchDog& dog_;
    int last_status_{0};
    std::atomic<bool> jump_task_{false};
    int jump_counter_{0};
};

}  // namespace application
