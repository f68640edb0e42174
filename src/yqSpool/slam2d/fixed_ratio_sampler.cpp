// Fixed-ratio sampling of events.
#include "yqSpool/slam2d/fixed_ratio_sampler.h"

#include <cmath>
#include <cstdio>

#include "yqSpool/slam2d/log_utils.h"

namespace slam2d {

// Compares the events taken with all events seen so far and takes the next one when that share is
// below the ratio, which spreads the taken events out.
FixedRatioSampler::FixedRatioSampler(double ratio) : ratio_(ratio) {
    if (!(ratio >= 0.)) LogUtils::Log(LOG_LEVEL_FATAL, "ratio >= 0.");
    if (std::fabs(ratio) < 1e-6) LogUtils::Log(LOG_LEVEL_WARN, "FixedRatioSampler is dropping all data.");
    if (!(ratio <= 1.)) LogUtils::Log(LOG_LEVEL_FATAL, "ratio <= 1.");
}

bool FixedRatioSampler::Pulse() {
    // Counted before the division, so the divisor is at least 1; at ratio 0.5 the shares 0/1, 1/2
    // and 1/3 give take, skip, take.
    ++num_pulses_;
    if (static_cast<double>(num_samples_) / static_cast<double>(num_pulses_) < ratio_) {
        ++num_samples_;
        return true;
    }
    return false;
}

std::string FixedRatioSampler::DebugString() const {
    if (num_pulses_ == 0) {
        return "0 (no pulses)";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%f",
                  100. * static_cast<double>(num_samples_) / static_cast<double>(num_pulses_));
    return std::to_string(num_samples_) + " (" + buffer + "%)";
}

}  // namespace slam2d
