#pragma once
// The driver module's pose interpolator, named as the visual-localization library names its own: timed
// planar odometry poses (that library's planar pose type) in, the pose at a requested time out.
//
// SE2Interpolator(historyMs, keepMin, maxGapMs):
//   - samples older than historyMs before the newest one are dropped, but the newest keepMin samples are
//     always kept;
//   - get(t) between two samples interpolates linearly in x, y and along the shorter arc in the heading,
//     provided the two samples lie at most maxGapMs apart (else it fails: odometry was interrupted);
//   - get(t) past the newest sample extrapolates with the motion of the two newest samples, at most
//     kMaxExtrapolationMs past it (a single sample is held still); later times fail;
//   - get(t) before the oldest sample fails.
// `aux` receives the time of the sample the answer was taken from (the nearer neighbour), for logs.
// A sample whose time is not later than the newest one replaces the samples from its time on, so a clock
// set back does not leave samples out of order. Non-finite times or poses are ignored.
//
// Threading: none; one caller at a time.

#include <cstddef>
#include <deque>

#include "glimpse/se2.h"

namespace Com {

class SE2Interpolator {
public:
    static constexpr double kMaxExtrapolationMs = 100.0;

    SE2Interpolator(double historyMs, int keepMin, double maxGapMs);

    void add(double t, se::SE2 const& pose);
    // True with the pose at t; false (pose untouched) when t lies outside what the samples cover.
    bool get(double t, se::SE2& pose, double& aux) const;
    void reset();
    bool empty() const { return samples_.empty(); }
    std::size_t size() const { return samples_.size(); }

private:
    struct Sample {
        double t;
        se::SE2 pose;
    };
    static se::SE2 blend(Sample const& a, Sample const& b, double t);

    double history_ms_;
    std::size_t keep_min_;
    double max_gap_ms_;
    std::deque<Sample> samples_;
};

}  // namespace Com
