// The mapping scan buffer and its nearest-scan match.
#include "yqSpool/SensorRecords.h"

#include <iterator>

namespace Spool {

// The points are flattened before the lock is taken, so a matching thread waits only for the map
// update.
void ScanBuffer::Insert(algo::LaserItem const& scan) {
    std::vector<double> flat;
    flat.reserve(scan.scan.size() * 2);
    for (auto const& p : scan.scan) {
        flat.push_back(p.x);
        flat.push_back(p.y);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    scans_[scan.timestamp] = std::move(flat);
    // One insert adds at most one entry, so one erase restores the limit; a scan older than ten
    // buffered ones is itself dropped at once.
    if (scans_.size() > kMaxScans) scans_.erase(scans_.begin());
}

SingleSensorRecord::SensorData ScanBuffer::FindMatchedLaserData(uint64_t timestamp) {
    SingleSensorRecord::SensorData result;
    std::lock_guard<std::mutex> lock(mutex_);
    if (scans_.empty()) return result;
    auto lower = scans_.lower_bound(timestamp);
    if (lower == scans_.begin()) {
        // The match stays in the buffer, so a later image can get the same scan again.
        result.timestamp = lower->first;
        result.data = lower->second;
        return result;  // nothing is older than the match
    }
    if (lower == scans_.end()) {
        auto const newest = std::prev(scans_.end());
        result.timestamp = newest->first;
        result.data = newest->second;
        scans_.erase(scans_.begin(), newest);
        return result;
    }
    auto const earlier = std::prev(lower);
    int64_t const d_later = static_cast<int64_t>(lower->first - timestamp);
    int64_t const d_earlier = static_cast<int64_t>(timestamp - earlier->first);
    // With scans at 100, 200 and 300, timestamp 150 is a tie and takes 100; then 100 is erased
    // while 200 and 300 stay. The result is copied first, because the erase can remove the chosen
    // entry.
    auto const chosen = d_earlier <= d_later ? earlier : lower;
    result.timestamp = chosen->first;
    result.data = chosen->second;
    // Everything older than the lower bound goes, the earlier neighbour with it.
    scans_.erase(scans_.begin(), lower);
    return result;
}

std::vector<uint64_t> ScanBuffer::Stamps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint64_t> out;
    for (auto const& entry : scans_) out.push_back(entry.first);
    return out;
}

void ScanBuffer::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    scans_.clear();
}

}  // namespace Spool
