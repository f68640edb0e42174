#pragma once
// Multi-lidar synchronisation: the scans of several lidars, arriving independently at their own rates,
// become multi-lidar items, each holding one scan of the prime lidar and the scan of every other lidar
// closest to it in time.
//
// A lidar's key is the decimal text of its scans' location ("multi" for assembled items); keys sort
// as texts and every walk over lidars follows that order. Each lidar has a queue of its latest arrivals
// and a frequency estimate; the first lidar to report becomes prime, and the role moves only to a lidar
// more than 4 Hz faster. A lidar silent for 1000 ms or three of its periods is timed out (frequency 0,
// a "[Doctor]" line at error level).
//
// Time: "now" is the SDK clock (sdk::getTimeMilli); scan stamps are on the same clock. A scan stamped
// ahead of the clock counts as just received.
//
// Threading: PutLaserItem / PutMultiLaserItem from the scan handler's thread, GetLaserSyncData from the
// processing thread. queue_mutex_ guards the queue table (held through GetLaserSyncData), each queue's
// own mutex its entries, prime_mutex_ the prime keys, freq_mutex_ the frequency table (held through
// UpdateLaserTime, after queue_mutex_ was released). The log callback runs with those locks held and
// must not call back into the synchroniser.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "algo/localization/common_log_functions.h"
#include "algo/localization/utils_multi_laser.h"

namespace localizer {

struct LaserFrequency {
    uint64_t last_recv_time{0};
    double freq{0.0};  // Hz; 0: not yet known or timed out
};

// The latest arrivals of one lidar, oldest first.
class MultiLaserSyncQueue {
public:
    explicit MultiLaserSyncQueue(int max_size) : max_size_(max_size) {}

    // Appends item; drops the oldest arrival beyond the capacity.
    void Push(std::shared_ptr<sdk::algo::MultiLaserItem> const& item);
    // The entry nearest to time (the later arrival of two at equal distance). 0: within tolerance and
    // newer than the last one handed out (handed out now); 1: within tolerance but not newer; 2: none
    // within tolerance. item and timestamp receive the nearest entry, or keep their values when none.
    int GetNearest(uint64_t time, uint64_t tolerance, std::shared_ptr<sdk::algo::MultiLaserItem>& item,
                   uint64_t& timestamp);
    std::size_t size() const;

private:
    int max_size_;
    mutable std::mutex mutex_;
    std::deque<std::pair<uint64_t, std::shared_ptr<sdk::algo::MultiLaserItem>>> items_;  // guarded by mutex_
    uint64_t last_timestamp_{0};                                                         // guarded by mutex_
};

class LaserSynchronizer {
public:
    LaserSynchronizer(common::CommonLogFunctions const& log_functions, int queue_size);
    ~LaserSynchronizer();
    LaserSynchronizer(LaserSynchronizer const&) = delete;
    LaserSynchronizer& operator=(LaserSynchronizer const&) = delete;

    void PutLaserItem(std::shared_ptr<sdk::algo::LaserItem> const& laser);
    void PutMultiLaserItem(std::shared_ptr<sdk::algo::MultiLaserItem> const& item);
    void AddMultiData2map(std::string const& key, std::shared_ptr<sdk::algo::MultiLaserItem> const& item);
    // Frequency, time-out sweep and prime choice after a scan of key stamped time; the prime key after.
    std::string UpdateLaserTime(std::string const& key, uint64_t time);
    // The item for time: the prime scan within 200 ms of it and every other lidar's nearest scan within
    // tolerance of the prime scan. Never null; empty (timestamp 0, no scans) when the prime scan is not
    // found (ok = false) or when the call comes less than 10 ms after the last served one (ok untouched).
    std::shared_ptr<sdk::algo::MultiLaserItem> GetLaserSyncData(uint64_t time, uint64_t tolerance, bool& ok);
    // The prime key; empty while no lidar has reported.
    std::string GetPrimeLaser() const;
    void SetPrimeLaser(std::string const& key);
    void SyncMultiLaser(std::string const&) {}
    double Frequency(std::string const& key) const;

private:
    void log(common::LogLevel level, std::string const& text) const;

    std::map<std::string, MultiLaserSyncQueue*> laser_queues_;  // owned; guarded by queue_mutex_
    std::mutex queue_mutex_;
    int queue_size_;
    mutable std::mutex prime_mutex_;
    std::string last_prime_laser_;  // guarded by prime_mutex_
    std::string prime_laser_;       // guarded by prime_mutex_
    bool has_prime_{false};         // guarded by prime_mutex_; a lidar at location 0 is a prime like any
    mutable std::mutex freq_mutex_;
    std::map<std::string, LaserFrequency> laser_freqs_;  // guarded by freq_mutex_
    common::CommonLogFunctions log_functions_;
    uint64_t last_get_time_{0};  // time of the last served GetLaserSyncData; processing thread only
};

}  // namespace localizer
