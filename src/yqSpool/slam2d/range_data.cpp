// Range-data transform and interpolation of timestamped transforms.
#include "yqSpool/slam2d/range_data.h"

#include <cmath>

#include "yqSpool/slam2d/log_utils.h"

namespace slam2d {

// Moves a scan's origin and both point clouds by one rigid transform into a new object, and blends
// two timestamped transforms by the fraction of time elapsed between them. Translation is blended
// linearly, while the angle follows the wrapped difference from the start angle.
RangeData TransformRangeData(RangeData const& range_data, Rigid2d const& transform) {
    RangeData out;
    out.origin = transform * range_data.origin;
    out.returns = TransformPointCloud(range_data.returns, transform);
    out.misses = TransformPointCloud(range_data.misses, transform);
    return out;
}

TimestampedTransform Interpolate(TimestampedTransform const& start, TimestampedTransform const& end,
                                 uint64_t time) {
    if (time < start.time) {
        LogUtils::Log(LOG_LEVEL_FATAL, "start.time <= time");
    }
    if (end.time < time) {
        LogUtils::Log(LOG_LEVEL_FATAL, "end.time >= time");
    }
    // Equal times would divide 0 by 0; start's transform is the only sensible answer then.
    double const f = end.time == start.time ? 0.0
                                            : static_cast<double>(time - start.time) /
                                                  static_cast<double>(end.time - start.time);
    TimestampedTransform out;
    out.time = time;
    Vector2d const& a = start.transform.translation;
    Vector2d const& b = end.transform.translation;
    out.transform.translation = Vector2d(a.x + f * (b.x - a.x), a.y + f * (b.y - a.y));
    // fmod leaves a difference within one full turn, so a single correction brings it into
    // -pi..pi. From 3.0 to -3.0 it is -6.0, corrected to about 0.283, and halfway the angle is
    // about 3.142.
    double d = std::fmod(end.transform.angle - start.transform.angle, 2.0 * M_PI);
    if (d > M_PI) {
        d -= 2.0 * M_PI;
    } else if (d < -M_PI) {
        d += 2.0 * M_PI;
    }
    out.transform.angle = start.transform.angle + f * d;
    return out;
}

}  // namespace slam2d
