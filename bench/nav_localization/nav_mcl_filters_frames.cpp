// Built in the SDK's namespace (YQ_ALGO_IN_SDK) beside the test driver.
#include "nav_mcl_filters_frames.h"

#include <time.h>

#include <algorithm>

#include "kit/sim_lidar.h"
#include "loc_driver.h"

namespace navbench {

namespace {

// Reads the calling thread's CPU clock, so time spent descheduled doesn't count, and neither does
// work done on other threads. Only differences between two readings mean anything.
double filterThreadMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Frames are 100 ms apart on the filter's clock: index 3 gives 1000300. Stamps grow with the
// index, so frames must be stepped in ascending order.
uint64_t filterStampMs(size_t i) { return 1000000 + 100 * static_cast<uint64_t>(i); }

// One frame through the driver, timed under the state it started in when `timed`.
void filterStep(loctest::LocDriver& driver, std::vector<testkit::Vec2> const& scan, testkit::Pose2 const& odom,
                size_t i, bool timed, FilterFrameTimes& out) {
    // State and particle count are read before the step, which may change both; the time is booked
    // under the state the frame started in.
    int const state = static_cast<int>(driver.mcl.cur_state_);
    int const particles = static_cast<int>(driver.mcl.getParticlesNum());
    // Converted before the clock starts, so the cost stays out of the measurement.
    auto const points = testkit::toPoints<sdk::algo::point<double>>(scan);
    double const t0 = filterThreadMs();
    driver.step(filterStampMs(i), loctest::Pose(odom.x, odom.y, odom.theta), points);
    double const ms = filterThreadMs() - t0;
    // The step has already run by here, so an untimed frame still advances the filter. A state
    // without a slot in `ms` is dropped.
    if (!timed || state < 0 || state >= static_cast<int>(out.ms.size())) return;
    out.ms[static_cast<size_t>(state)].push_back(ms);
    out.most_particles = std::max(out.most_particles, particles);
}

}  // namespace

FilterFrameTimes filterTrackingTimes(testkit::OccupancyGrid const& grid, std::vector<testkit::Vec2> const& map_points,
                                     std::vector<std::vector<testkit::Vec2>> const& scans,
                                     std::vector<testkit::Pose2> const& odom) {
    FilterFrameTimes out;
    // Frame 1 must exist for the relocation, and each scan needs an odometry pose; otherwise the
    // result stays empty.
    if (scans.size() < 2 || odom.size() < scans.size()) return out;
    loctest::LocDriver driver(loctest::testParams(), grid, map_points);
    filterStep(driver, scans[0], odom[0], 0, false, out);
    driver.relocate(odom[1].x, odom[1].y, odom[1].theta, -1, -1, -1);
    // Frames 1 to 9 run untimed; frame 10 is the first one recorded.
    for (size_t i = 1; i < scans.size(); ++i) filterStep(driver, scans[i], odom[i], i, i > 9, out);
    return out;
}

FilterFrameTimes filterGlobalTimes(testkit::OccupancyGrid const& grid, std::vector<testkit::Vec2> const& map_points,
                                   std::vector<std::vector<testkit::Vec2>> const& scans,
                                   std::vector<testkit::Pose2> const& odom, size_t first, size_t frames, double half,
                                   double half_angle) {
    FilterFrameTimes out;
    // The last frame read is first + frames: 100 and 10 need at least 111 scans.
    if (first + frames >= scans.size() || odom.size() < scans.size()) return out;
    loctest::LocDriver driver(loctest::testParams(), grid, map_points);
    filterStep(driver, scans[first], odom[first], first, false, out);
    driver.relocate(odom[first].x, odom[first].y, odom[first].theta, half, 0, half_angle);
    for (size_t i = first + 1; i <= first + frames; ++i) {
        bool const global = driver.mcl.cur_state_ == sdk::algo::MonteCarloLocalization::GLOBAL_LOCALIZATION;
        // Frame first + 1 is stepped but never timed, so at most frames - 1 times are recorded.
        filterStep(driver, scans[i], odom[i], i, global && i > first + 1, out);
    }
    return out;
}

}  // namespace navbench
