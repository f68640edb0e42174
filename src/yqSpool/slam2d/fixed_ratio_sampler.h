#pragma once
// Takes or skips events one at a time so that the share of taken events follows a fixed ratio. Plain
// value; no lock (its owner serialises the calls).

#include <cstdint>
#include <string>

namespace slam2d {

class FixedRatioSampler {
public:
    // A ratio outside [0, 1] is reported (kept as given); 0 warns that every event is dropped.
    explicit FixedRatioSampler(double ratio);

    // True when this event is taken: the share of taken events stays at or above the ratio.
    bool Pulse();
    // "<samples> (<percent>%)".
    std::string DebugString() const;

private:
    double ratio_;
    uint64_t num_pulses_{0};
    uint64_t num_samples_{0};
};

}  // namespace slam2d
