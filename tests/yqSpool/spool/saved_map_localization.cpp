// The localization filters on a saved grid pair; see saved_map_localization.h.
#include "saved_map_localization.h"

#include <cmath>
#include <cstdint>

#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "loc_driver.h"
#include "localization_sdk/basis/foundation/map_reader/map_manager_yq.h"

namespace spooltest {

std::vector<LocFrame> SparseRunFrames(testkit::CarmenLog const& log, testkit::SparseRun const& run) {
    std::vector<LocFrame> frames;
    for (size_t k = 0; k < run.run.size(); ++k) {
        auto const& scan = log.scans[run.run[k]];
        frames.push_back(
            {static_cast<uint64_t>(std::llround(run.stamp[k] * 1000.0)), run.odom[k], scan.pose, scan.points});
    }
    // The protocol's first odometry pose is the first corrected pose.
    if (!frames.empty()) frames.front().truth = run.odom.front();
    return frames;
}

SavedMapRun LocalizeOnSavedMap(std::string const& map_prefix, std::vector<LocFrame> const& frames,
                               testkit::Pose2 const& to_map, bool polish_off) {
    SavedMapRun out;
    sdk::algo::PointList points;
    sdk::algo::GridMapFeasible feasible;
    sdk::algo::GridMapProb prob;
    sdk::algo::GridMapTrust trust;
    if (!sdk::MapManager::ReadYqMap(map_prefix, points, feasible, prob, trust)) return out;
    out.loaded = true;
    out.map_points = points.size();
    if (frames.empty()) return out;
    // The driver stamps its likelihood grid from the map points on the saved grid's geometry.
    testkit::OccupancyGrid grid;
    grid.origin_x = prob.origin.x;
    grid.origin_y = prob.origin.y;
    grid.resolution = prob.resolution;
    grid.width = prob.width;
    grid.height = prob.height;
    grid.cells.assign(grid.height, std::vector<uint8_t>(grid.width, 0));
    std::vector<testkit::Vec2> map_points;
    map_points.reserve(points.size());
    for (auto const& p : points) map_points.push_back({p.x, p.y});

    auto params = loctest::testParams();
    params.skip_pose_optimize = 1.0;  // as the localization's own real-log runs
    if (polish_off) params.map_polish = false;
    loctest::LocDriver driver(params, grid, map_points);
    testkit::Pose2 const start = testkit::compose(to_map, frames.front().truth);
    // The odometry carried so that its first pose is the start: only its increments reach the filters.
    testkit::Pose2 const odom_to_map = testkit::compose(start, testkit::between(frames.front().odom, testkit::Pose2{}));
    testkit::Pose2 last_loc = start, odom_at_loc = start;
    for (size_t k = 0; k < frames.size(); ++k) {
        LocFrame const& f = frames[k];
        testkit::Pose2 const odom = testkit::compose(odom_to_map, f.odom);
        auto const r = driver.step(f.stamp_ms, loctest::Pose(odom.x, odom.y, odom.theta),
                                   testkit::toPoints<sdk::algo::point<double>>(f.points));
        if (k == 0 && frames.size() > 1) {
            testkit::Pose2 const next = testkit::compose(odom_to_map, frames[1].odom);
            driver.relocate(next.x, next.y, next.theta, -1, -1, -1);
        }
        testkit::Pose2 reported = testkit::reportedBetween(last_loc, odom_at_loc, odom);
        if (r.processed && driver.mcl.global_loc_done_) {
            reported = testkit::Pose2{r.pose.x, r.pose.y, r.pose.theta};
            last_loc = reported;
            odom_at_loc = odom;
        }
        if (k == 0) reported = start;
        out.truth.push_back(f.truth);
        out.estimate.push_back(reported);
        out.odometry.push_back(odom);
    }
    return out;
}

testkit::RunErrors LocalizeOnReferenceMap(testkit::CarmenLog const& log, testkit::SparseRun const& run) {
    return loctest::runSparseLocalization(log, run);
}

}  // namespace spooltest
