/*
 * Groups scans that arrive separately into items built around one leading lidar. Each arrival goes
 * into the queue of its key and then updates that key's rate estimate, and the rates decide which
 * key is prime. A request takes the prime queue's entry nearest to the asked time, then searches
 * the other queues around that entry's stamp. Each queue remembers the newest stamp it handed out,
 * so the same scan is not delivered twice.
 */
#include "algorithm/laser_synchronizer.h"

#include <sstream>

#include "basis/sdk_clock.h"

namespace localizer {

namespace {

// Subtracts the smaller from the larger, since an unsigned difference would otherwise wrap.
uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// The nearest entry of a queue's items to time; see MultiLaserSyncQueue::GetNearest.
template <typename Items>
int nearest(Items const& items, uint64_t& last_timestamp, uint64_t time, uint64_t tolerance,
            std::shared_ptr<sdk::algo::MultiLaserItem>& item, uint64_t& timestamp) {
    // Also a hard limit: an entry this many milliseconds away or more is never a candidate,
    // whatever the tolerance.
    uint64_t best = 2147483647;
    uint64_t candidate = 0;
    bool found = false;
    // Walks from the newest arrival and replaces only on a strictly smaller distance, so a tie
    // keeps the later one: for time 150 and stamps 100 and 200, 200 wins.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        uint64_t const d = distance(it->first, time);
        if (d < best) {
            best = d;
            item = it->second;
            timestamp = it->first;
            candidate = it->first;
            found = true;
        }
    }
    // item and timestamp may already be filled here, which lets callers log the near miss; the
    // return code alone tells whether the entry may be used.
    if (!found || tolerance < best) return 2;
    // After 200 was handed out, a nearest entry of 200 or 190 gives 1, so the stamps delivered by
    // a queue strictly rise.
    if (candidate > last_timestamp) {
        last_timestamp = candidate;
        return 0;
    }
    return 1;
}

}  // namespace

void MultiLaserSyncQueue::Push(std::shared_ptr<sdk::algo::MultiLaserItem> const& item) {
    std::lock_guard<std::mutex> guard(mutex_);
    // item must not be null. Both Put methods make sure of that; a direct caller of
    // AddMultiData2map() has to do so itself.
    items_.emplace_back(item->timestamp, item);
    if (static_cast<int>(items_.size()) > max_size_) items_.pop_front();
}

int MultiLaserSyncQueue::GetNearest(uint64_t time, uint64_t tolerance,
                                    std::shared_ptr<sdk::algo::MultiLaserItem>& item, uint64_t& timestamp) {
    std::lock_guard<std::mutex> guard(mutex_);
    return nearest(items_, last_timestamp_, time, tolerance, item, timestamp);
}

std::size_t MultiLaserSyncQueue::size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return items_.size();
}

LaserSynchronizer::LaserSynchronizer(common::CommonLogFunctions const& log_functions, int queue_size)
    : queue_size_(queue_size), log_functions_(log_functions) {}

LaserSynchronizer::~LaserSynchronizer() {
    // Queues are created on a key's first arrival and never removed before this point, so a
    // pointer found in the table stays valid for the synchroniser's lifetime.
    for (auto& q : laser_queues_) delete q.second;
}

void LaserSynchronizer::log(common::LogLevel level, std::string const& text) const {
    common::logMessage(log_functions_, level, text);
}

void LaserSynchronizer::PutLaserItem(std::shared_ptr<sdk::algo::LaserItem> const& laser) {
    if (!laser) return;
    auto item = std::make_shared<sdk::algo::MultiLaserItem>();
    item->timestamp = laser->timestamp;
    item->lasers.push_back(*laser);
    AddMultiData2map(std::to_string(laser->location), item);
}

void LaserSynchronizer::PutMultiLaserItem(std::shared_ptr<sdk::algo::MultiLaserItem> const& item) {
    if (!item) return;
    AddMultiData2map("multi", item);
}

void LaserSynchronizer::AddMultiData2map(std::string const& key,
                                         std::shared_ptr<sdk::algo::MultiLaserItem> const& item) {
    {
        std::lock_guard<std::mutex> guard(queue_mutex_);
        auto found = laser_queues_.find(key);
        if (found == laser_queues_.end()) {
            found = laser_queues_.emplace(key, new MultiLaserSyncQueue(queue_size_)).first;
        }
        found->second->Push(item);
    }
    // Runs after queue_mutex_ is released, so the sweep and its logging do not hold up
    // GetLaserSyncData().
    UpdateLaserTime(key, item->timestamp);
}

std::string LaserSynchronizer::UpdateLaserTime(std::string const& key, uint64_t time) {
    std::lock_guard<std::mutex> guard(freq_mutex_);
    auto found = laser_freqs_.find(key);
    if (found != laser_freqs_.end()) {
        // The new rate counts half: at 10 Hz a gap of 50 ms gives 20 Hz and an estimate of 15. The
        // first measured gap is taken as it is.
        double const instant = 1000.0 / static_cast<double>(time - found->second.last_recv_time);
        found->second.freq = found->second.freq == 0.0 ? instant : (found->second.freq + instant) * 0.5;
        found->second.last_recv_time = time;
    } else {
        // One stamp gives no period yet, so the rate stays 0 until the second arrival.
        laser_freqs_.emplace(key, LaserFrequency{time, 0.0});
    }
    // Goes through all known lidars and not just key, because a silent one makes no call that
    // could reveal its own time-out.
    for (auto& entry : laser_freqs_) {
        uint64_t const now = sdk::getTimeMilli();
        // A stamp ahead of the clock counts as just received (the unsigned difference would wrap).
        uint64_t const elapsed = now > entry.second.last_recv_time ? now - entry.second.last_recv_time : 0;
        // At 10 Hz the limit is 300 ms. Below 3 Hz three periods are longer than a second, so the
        // fixed limit acts first, as it does for a rate of 0.
        bool const late =
            entry.second.freq != 0.0 && static_cast<double>(elapsed) >= 3 * (1000.0 / entry.second.freq);
        if (late || elapsed > 999) {
            entry.second.freq = 0.0;
            std::ostringstream os;
            os << "[Doctor] laser sync detected location:" << entry.first
               << " timeout! last recv time:" << entry.second.last_recv_time;
            log(common::error, os.str());
        }
    }
    bool has_prime = false;
    {
        // The flag is copied out and the lock released, because SetPrimeLaser() locks the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> prime(prime_mutex_);
        has_prime = has_prime_;
    }
    if (!has_prime) SetPrimeLaser(key);
    std::string const prime = GetPrimeLaser();
    double const prime_freq = laser_freqs_[prime].freq;
    for (auto const& entry : laser_freqs_) {
        // With the prime at 10 Hz, a lidar at 14 changes nothing and one at 15 takes over. A
        // timed-out prime counts as 0, so it loses the role to a lidar above 4 Hz. The first match
        // in key order is taken, not the fastest.
        if (entry.second.freq - prime_freq > 4.0) {
            std::ostringstream os;
            os << "cur prime location:" << prime << " freq:" << prime_freq
               << " change to the location:" << entry.first << " freq:" << entry.second.freq;
            log(common::info, os.str());
            SetPrimeLaser(entry.first);
            break;
        }
    }
    return GetPrimeLaser();
}

void LaserSynchronizer::SetPrimeLaser(std::string const& key) {
    std::lock_guard<std::mutex> guard(prime_mutex_);
    // The log shows "0" as the old key when there was no prime yet.
    std::string const old = has_prime_ ? prime_laser_ : std::string("0");
    last_prime_laser_ = prime_laser_;
    prime_laser_ = key;
    has_prime_ = true;
    log(common::info, "change prime laser:" + old + " -> " + key);
}

std::string LaserSynchronizer::GetPrimeLaser() const {
    std::lock_guard<std::mutex> guard(prime_mutex_);
    return prime_laser_;
}

double LaserSynchronizer::Frequency(std::string const& key) const {
    std::lock_guard<std::mutex> guard(freq_mutex_);
    auto found = laser_freqs_.find(key);
    // An unknown key reads as 0, the same as a timed-out one.
    return found == laser_freqs_.end() ? 0.0 : found->second.freq;
}

std::shared_ptr<sdk::algo::MultiLaserItem> LaserSynchronizer::GetLaserSyncData(uint64_t time,
                                                                               uint64_t tolerance, bool& ok) {
    auto result = std::make_shared<sdk::algo::MultiLaserItem>();
    // After a call for 1000, a call for 1009 gets the empty item and one for 1010 is served.
    if (time - last_get_time_ <= 9) return result;
    // Set before the search, so a search that finds nothing also starts the 10 ms pause.
    last_get_time_ = time;

    std::lock_guard<std::mutex> guard(queue_mutex_);
    std::string const prime = GetPrimeLaser();
    std::shared_ptr<sdk::algo::MultiLaserItem> prime_item;
    uint64_t prime_ts = 0;
    // 3 means that the prime key has no queue; GetNearest() itself returns 0 to 2.
    int code = 3;
    auto found = laser_queues_.find(prime);
    if (found != laser_queues_.end()) code = found->second->GetNearest(time, 200, prime_item, prime_ts);
    // Code 1 fails as well: with a 5 Hz prime and a request every 90 ms, requests between two
    // scans find the scan already used and yield no second item.
    if (code != 0) {
        ok = false;
        std::ostringstream os;
        os << "sync prim laser :" << prime << " not find curr time:" << sdk::time_str_daily(time)
           << " find nearest_timestamp:" << sdk::time_str_daily(prime_ts) << " delta:" << 200
           << " find res:" << code;
        log(common::debug, os.str());
        return result;
    }
    ok = true;
    std::vector<std::shared_ptr<sdk::algo::MultiLaserItem>> collected{prime_item};
    for (auto& q : laser_queues_) {
        if (q.first == prime) continue;
        std::shared_ptr<sdk::algo::MultiLaserItem> item;
        uint64_t ts = 0;
        // Measured from the prime scan's stamp, not from time, so that the grouped scans lie close
        // to each other.
        int const res = q.second->GetNearest(prime_item->timestamp, tolerance, item, ts);
        // A lidar without a match is left out and logged; the item still goes out, if need be with
        // the prime scan alone.
        if (res == 0) {
            collected.push_back(item);
        } else {
            std::ostringstream os;
            os << "sync curr laser not match:" << q.first << "  time:" << ts
               << " prime timestamp:" << prime_item->timestamp << "find res:" << res
               << " delta:" << tolerance;
            log(common::debug, os.str());
        }
    }
    // The item carries the prime scan's stamp, by which the caller looks up odometry, and the
    // prime's scans come first in the list.
    result->timestamp = prime_item->timestamp;
    for (auto const& c : collected)
        result->lasers.insert(result->lasers.end(), c->lasers.begin(), c->lasers.end());
    return result;
}

}  // namespace localizer
