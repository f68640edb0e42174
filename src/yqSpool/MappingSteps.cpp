/*
 * Stateless helpers for the mapping task that turn counts and text into a decision, a wait, a
 * progress value or a pose; the one piece of shared state is the progress atomic that the caller
 * passes in.
 */
#include "yqSpool/MappingSteps.h"

#include <cmath>
#include <sstream>

namespace Spool {

VisionStep ChooseVisionStep(std::size_t saved_records) {
    if (saved_records == 0) return VisionStep::LaserMapOnly;
    return saved_records < kMinVisionRecords ? VisionStep::TooFewImages : VisionStep::BuildVisionMap;
}

// Adding 299 rounds the division up: 1 to 300 records give 1 second, 301 give 2.
int WaitSliceSeconds(int saved_records) { return saved_records > 0 ? (saved_records + 299) / 300 : 1; }

int CalProgress(std::atomic<int>& progress, int base, int done, int total, int span,
                std::function<void(int)> const& publish) {
    // The product comes before the division, so partial steps are not lost: base 50, done 1, total
    // 3, span 40 gives 50 + 13 = 63.
    int const value = base + (total != 0 ? done * span / total : 0);
    int const previous = progress.exchange(value);
    if ((previous == 0 || value > previous) && publish) publish(value);
    return value;
}

std::optional<FinalPose> ReadFinalPose(std::string const& text) {
    std::istringstream in(text);
    std::string first, second;
    if (!std::getline(in, first) || !std::getline(in, second)) return std::nullopt;
    FinalPose pose;
    double x = 0, y = 0, theta = 0, m = 0;
    std::istringstream line1(first);
    std::istringstream line2(second);
    if (!(line1 >> pose.time >> x >> y >> theta) || !(line2 >> m)) return std::nullopt;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(theta) || !std::isfinite(m)) return std::nullopt;
    // With m = 0 the angle is pi/2, so the point (1, 0) turns to about (0, 1).
    float const a = static_cast<float>(1.5707963267948966 - m);
    float const c = std::cos(a);
    float const s = std::sin(a);
    float const fx = static_cast<float>(x);
    float const fy = static_cast<float>(y);
    pose.main_normal = m;
    pose.raw_x = fx;
    pose.raw_y = fy;
    pose.raw_theta = static_cast<float>(theta);
    pose.x = c * fx - s * fy;
    pose.y = s * fx + c * fy;
    pose.theta = a + static_cast<float>(theta);
    return pose;
}

}  // namespace Spool
