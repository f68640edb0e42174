#pragma once
// A bounded, time-ordered buffer of samples (odometry states, for example) for finding the sample that
// belongs to a moment: the nearest one, or the two on either side.
//
// Samples must arrive in time order (equal stamps are allowed). A sample older than the newest one
// held is refused: push returns false and, when a log bundle was given, logs a warning; the buffer is
// left as it was. This keeps the two-sided lookup, which relies on the order, correct when stamps
// arrive out of order. An owner whose source clock may jump backwards (a restarted controller) calls
// clear() when it sees the jump, so that newer samples are accepted again.
//
// Lookups write their outputs only when they find something: callers zero them first and recognise a
// missing side by a zero stamp (or the difference 2147483647).
// Threading: none; owners guard the buffer with their own mutex.

#include <cstdint>
#include <deque>
#include <sstream>
#include <utility>

#include "algo/foundation/algo_namespace.h"
#include "algo/localization/common_log_functions.h"

YQ_ALGO_BEGIN

template <typename T>
class DataSynchronizer {
public:
    static constexpr uint64_t kNotFound = 2147483647u;

    explicit DataSynchronizer(int capacity, common::CommonLogFunctions log = {})
        : capacity_(capacity), log_(std::move(log)) {}

    // Appends a sample stamped with its own `timestamp` field.
    bool push(T const& sample) { return push(static_cast<uint64_t>(sample.timestamp), sample); }

    // Appends (stamp, sample) and drops the oldest sample beyond the capacity. False, with a warning,
    // for a stamp older than the newest held.
    bool push(uint64_t stamp, T const& sample) {
        if (!samples_.empty() && stamp < samples_.back().first) {
            std::ostringstream text;
            text << "DataSynchronizer: sample at " << stamp << " is older than the newest at "
                 << samples_.back().first << ", refused";
            common::logMessage(log_, common::warn, text.str());
            return false;
        }
        samples_.emplace_back(stamp, sample);
        while (static_cast<int>(samples_.size()) > capacity_ && !samples_.empty()) samples_.pop_front();
        return true;
    }

    // Appends (stamp, sample) in arrival order whatever its stamp, and drops exactly one sample from the
    // front when the buffer then holds more than its capacity. For owners that search the buffer only
    // with findNearest (which does not rely on the order), so that one wrongly stamped sample cannot
    // block every later one.
    void append(uint64_t stamp, T const& sample) {
        samples_.emplace_back(stamp, sample);
        if (static_cast<int>(samples_.size()) > capacity_) samples_.pop_front();
    }

    // The newest sample, or a default-constructed T (a null pointer for scans) when empty.
    T latestData() const { return samples_.empty() ? T{} : samples_.back().second; }

    // |stamp - t| of the nearest sample (the newer wins a tie), written to out and out_time;
    // 2147483647 when the buffer is empty or every sample is that far or farther.
    uint64_t findNearest(uint64_t t, T& out, uint64_t& out_time) const {
        uint64_t best = kNotFound;
        for (auto it = samples_.rbegin(); it != samples_.rend(); ++it) {
            uint64_t const d = it->first > t ? it->first - t : t - it->first;
            if (d < best) {
                best = d;
                out = it->second;
                out_time = it->first;
            }
        }
        return best;
    }

    // before = newest sample strictly older than t; after = the sample following it. No sample older
    // than t: after = the oldest sample, before untouched. before is the newest: after untouched.
    void findTwoSides(uint64_t t, T& before, T& after, uint64_t& before_time, uint64_t& after_time) const {
        if (samples_.empty()) return;
        int i = static_cast<int>(samples_.size()) - 1;
        for (; i >= 0; --i) {
            if (samples_[i].first < t) break;
        }
        if (i < 0) {
            after = samples_.front().second;
            after_time = samples_.front().first;
            return;
        }
        before = samples_[i].second;
        before_time = samples_[i].first;
        if (i + 1 < static_cast<int>(samples_.size())) {
            after = samples_[i + 1].second;
            after_time = samples_[i + 1].first;
        }
    }

    void clear() { samples_.clear(); }
    size_t size() const { return samples_.size(); }
    int capacity() const { return capacity_; }
    std::deque<std::pair<uint64_t, T>> const& samples() const { return samples_; }

private:
    std::deque<std::pair<uint64_t, T>> samples_;
    int capacity_;
    common::CommonLogFunctions log_;
};

YQ_ALGO_END
