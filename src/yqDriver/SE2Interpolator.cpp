#include "yqDriver/SE2Interpolator.h"

#include <algorithm>
#include <cmath>

namespace Com {
namespace {

double wrap(double a) { return std::atan2(std::sin(a), std::cos(a)); }

bool finite(se::SE2 const& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.theta); }

}  // namespace

SE2Interpolator::SE2Interpolator(double historyMs, int keepMin, double maxGapMs)
    : history_ms_(historyMs), keep_min_(static_cast<std::size_t>(std::max(keepMin, 2))), max_gap_ms_(maxGapMs) {}

void SE2Interpolator::add(double t, se::SE2 const& pose) {
    if (!std::isfinite(t) || !finite(pose)) return;
    while (!samples_.empty() && samples_.back().t >= t) samples_.pop_back();
    samples_.push_back({t, pose});
    while (samples_.size() > keep_min_ && samples_.front().t < t - history_ms_) samples_.pop_front();
}

se::SE2 SE2Interpolator::blend(Sample const& a, Sample const& b, double t) {
    double const span = b.t - a.t;
    double const f = span > 0.0 ? (t - a.t) / span : 0.0;
    double const dtheta = wrap(b.pose.theta - a.pose.theta);
    return se::SE2(a.pose.x + f * (b.pose.x - a.pose.x), a.pose.y + f * (b.pose.y - a.pose.y),
                   wrap(a.pose.theta + f * dtheta));
}

bool SE2Interpolator::get(double t, se::SE2& pose, double& aux) const {
    if (samples_.empty() || !std::isfinite(t)) return false;
    Sample const& newest = samples_.back();
    if (t >= newest.t) {
        if (t - newest.t > kMaxExtrapolationMs) return false;
        aux = newest.t;
        if (samples_.size() < 2) {
            pose = newest.pose;
            return true;
        }
        Sample const& before = samples_[samples_.size() - 2];
        if (newest.t - before.t > max_gap_ms_) {
            pose = newest.pose;
            return true;
        }
        pose = blend(before, newest, t);
        return true;
    }
    if (t < samples_.front().t) return false;
    auto const after = std::upper_bound(samples_.begin(), samples_.end(), t,
                                        [](double value, Sample const& s) { return value < s.t; });
    Sample const& b = *after;
    Sample const& a = *(after - 1);
    if (b.t - a.t > max_gap_ms_) return false;
    aux = (t - a.t) <= (b.t - t) ? a.t : b.t;
    pose = blend(a, b, t);
    return true;
}

void SE2Interpolator::reset() { samples_.clear(); }

}  // namespace Com
